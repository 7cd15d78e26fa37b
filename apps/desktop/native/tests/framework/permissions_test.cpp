#include "framework/permissions.hpp"

#include <gtest/gtest.h>

namespace plimo::framework {
namespace {

struct Case {
  const char* operation;
  bool allowed_in_main;
};

// What the page relies on, and what must stay refused, from the window "main".
const Case kCases[] = {
    {"plugin:event|listen", true},
    {"plugin:event|unlisten", true},
    {"plugin:event|emit", true},
    {"plugin:window|is_maximized", true},
    {"plugin:window|internal_toggle_maximize", true},
    {"plugin:window|title", true},
    {"plugin:app|app_version", true},
    {"plugin:webview|get_all_webviews", true},
    {"plugin:menu|popup", true},
    {"plugin:tray|new", true},
    {"plugin:path|join", true},
    {"plugin:image|new", true},
    {"plugin:resources|close", true},
    {"plugin:log|log", false},
    {"plugin:window|close", false},
    {"plugin:window|destroy", false},
    {"plugin:window|set_size", false},
    {"plugin:window|set_title", false},
    {"plugin:window|set_position", false},
    {"plugin:window|hide", false},
    {"plugin:window|show", false},
    {"plugin:window|set_decorations", false},
    {"plugin:window|set_focus", false},
    {"plugin:window|create", false},
    {"plugin:app|app_hide", false},
    {"plugin:app|app_show", false},
    {"plugin:app|set_app_theme", false},
    {"plugin:webview|create_webview", false},
    {"plugin:webview|webview_close", false},
    {"plugin:webview|set_webview_size", false},
    {"plugin:webview|print", false},
    {"plugin:webview|set_webview_zoom", false},
    {"plugin:event|listen ", false},  // near misses of allowed names
    {"plugin:Event|listen", false},
    {"plugin:event|", false},
    {"", false},
};

TEST(Permissions, MainWindowGetsExactlyTheGrantedOperations) {
  for (const auto& c : kCases) {
    auto answer = check_permission(c.operation, "main", true);
    EXPECT_EQ(answer.has_value(), c.allowed_in_main) << c.operation;
    if (!answer) {
      EXPECT_EQ(answer.error().display(), std::string("Command ") + c.operation + " not allowed by ACL");
    }
  }
}

TEST(Permissions, OtherWindowsAndForeignPagesGetNothing) {
  for (const char* label : {"main2", "Main", "MAIN", "mai", " main", "", "main*", "other"}) {
    for (const char* op : {"plugin:event|listen", "plugin:event|unlisten", "plugin:window|is_maximized"}) {
      auto answer = check_permission(op, label, true);
      ASSERT_FALSE(answer.has_value()) << op << " from " << label;
      EXPECT_EQ(answer.error().display(), std::string("Command ") + op + " not allowed by ACL");
    }
  }
  EXPECT_FALSE(check_permission("plugin:event|listen", "main", false).has_value());
}

}  // namespace
}  // namespace plimo::framework
