/*
 * Builds the application's fixed configuration and package description, and parses a dotted
 * three-part version into numbers; the context's package version comes from parsing the configured
 * version string, so a malformed one throws invalid_argument before any context exists.
 */
#include "framework/app_config.hpp"

#include <charconv>
#include <stdexcept>

namespace plimo::framework {
namespace {

// Accepts only a whole run of decimal digits that fits in 64 bits, without a leading zero: "7" and
// "0" pass, while "", "07", "7a", "-7" and overflow all throw with the full text in the message.
std::uint64_t parse_number(std::string_view part, std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  // No leading zeros, nothing after the digits.
  if (part.empty() || error != std::errc() || end != part.data() + part.size() || (part.size() > 1 && part[0] == '0'))
    throw std::invalid_argument("invalid version `" + std::string(text) + "`");
  return value;
}

}  // namespace

SemVer SemVer::parse(std::string_view text) {
  auto first = text.find('.');
  auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) throw std::invalid_argument("invalid version `" + std::string(text) + "`");
  return {parse_number(text.substr(0, first), text), parse_number(text.substr(first + 1, second - first - 1), text),
          parse_number(text.substr(second + 1), text)};
}

Context generate_context(const EmbeddedFiles& files) {
  AppConfig config;
  config.product_name = "Plimo Desktop";
  config.version = "0.1.0";
  config.identifier = kIdentifier;
  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Plimo Desktop";
  main.width = 900.0;
  main.height = 640.0;
  config.windows.push_back(main);
  config.frontend_dist = "../dist";
  config.dev_url = "http://localhost:1420/";
  if (!config.dev_url.starts_with("http://")) throw std::invalid_argument("invalid development server address");
  config.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};

  PackageInfo package;
  package.name = config.product_name;
  package.version = SemVer::parse(config.version);
  package.authors = "Plimo";
  package.description = "Plimo Desktop - virtual microphone, noise suppression, recording";
  package.crate_name = "plimo-desktop";
  return Context{std::move(config), std::move(package), AssetProvider(files)};
}

}  // namespace plimo::framework
