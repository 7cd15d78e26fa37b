#pragma once
// The application context: the configuration, the package information and the
// embedded page files, fixed at build time and read-only once built.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/assets.hpp"

namespace plimo::framework {

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";  // inside the embedded page files
  std::string title;
  double width = 800.0;
  double height = 600.0;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool visible = true;
  bool focus = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool zoom_hotkeys = false;
  bool incognito = false;
  std::optional<bool> devtools;  // unset: the framework's default
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string frontend_dist;  // relative to the native project, embedded at build time
  std::string dev_url;        // used only by development runs
  std::vector<std::string> icons;
  std::optional<std::string> content_security_policy;
  bool with_tray_icon = false;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  // "MAJOR.MINOR.PATCH" with no pre-release or build part; throws on anything else.
  static SemVer parse(std::string_view text);
  bool operator==(const SemVer&) const = default;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;  // the package name
};

struct Context {
  AppConfig config;
  PackageInfo package;
  AssetProvider assets;
};

}  // namespace plimo::framework
