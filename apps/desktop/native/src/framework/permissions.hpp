#pragma once
// The permission set of the page: which of the framework's own operations
// ("plugin:<plugin>|<operation>") the window "main" may call. The program's own
// commands are not in it and pass unchecked.
#include <algorithm>
#include <array>
#include <string_view>

#include "common/error.hpp"

namespace plimo::framework {

inline constexpr std::string_view kGrantedWindow = "main";

// Resolved at build time from the default core set; sorted so lookups can bisect.
// Refused by leaving them out: changing, hiding, closing or creating windows and
// webviews, hiding or showing the app, and the log plug-in's one operation.
inline constexpr auto kAllowedOperations = std::to_array<std::string_view>({
    "plugin:app|app_bundle_type",
    "plugin:app|app_identifier",
    "plugin:app|app_name",
    "plugin:app|app_version",
    "plugin:app|framework_version",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|theme",
    "plugin:window|title",
});
static_assert(std::is_sorted(kAllowedOperations.begin(), kAllowedOperations.end()));
static_assert(std::adjacent_find(kAllowedOperations.begin(), kAllowedOperations.end()) == kAllowedOperations.end());

// True for a name the framework handles itself ("plugin:...").
constexpr bool is_framework_operation(std::string_view command) { return command.starts_with("plugin:"); }

// Decides one call of a framework operation from a window with that label, made by
// the app's own page or not. The refusal text is the one the page sees.
Status check_permission(std::string_view operation, std::string_view window_label, bool from_app_page);

}  // namespace plimo::framework
