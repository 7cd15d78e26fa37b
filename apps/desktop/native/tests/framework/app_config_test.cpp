/*
 * Tests the configuration that generate_context builds from the embedded files. It checks one
 * resizable, decorated "main" window of 900 by 640 showing index.html, the product name and
 * version, no content security policy, no tray icon, the package description and the first icon.
 * SemVer::parse accepts exactly three dot-separated numbers.
 */
#include "framework/app_config.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace plimo::framework {
namespace {

TEST(AppConfig, OneWindowMainWithTheProductTitleAndSize) {
  Context context = generate_context(embedded_files());
  EXPECT_EQ(context.config.product_name, "Plimo Desktop");
  EXPECT_EQ(context.config.version, "0.1.0");
  ASSERT_EQ(context.config.windows.size(), 1u);
  const auto& w = context.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Plimo Desktop");
  EXPECT_EQ(w.width, 900.0);
  EXPECT_EQ(w.height, 640.0);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.visible && w.decorations);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent || w.always_on_top);
  EXPECT_FALSE(context.config.content_security_policy);
  EXPECT_FALSE(context.config.with_tray_icon);
  // The package version is parsed into numbers, while config.version stays as text. Both describe
  // 0.1.0.
  EXPECT_EQ(context.package.version, (SemVer{0, 1, 0}));
  EXPECT_EQ(context.package.description, "Plimo Desktop - virtual microphone, noise suppression, recording");
  EXPECT_EQ(context.config.icons.front(), "icons/32x32.png");
}

TEST(AppConfig, VersionParsing) {
  EXPECT_EQ(SemVer::parse("12.0.345"), (SemVer{12, 0, 345}));
  // The rejected forms are: empty text, two parts, a pre-release suffix, build metadata, a leading
  // zero, letters, an empty part, four parts and a minus sign. Each must throw
  // std::invalid_argument.
  for (const char* bad : {"", "0.1", "0.1.0-beta", "0.1.0+b", "01.1.0", "a.b.c", "0..1", "0.1.0.0", "-1.0.0"})
    EXPECT_THROW(SemVer::parse(bad), std::invalid_argument) << bad;
}

}  // namespace
}  // namespace plimo::framework
