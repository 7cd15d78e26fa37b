#pragma once
// The GTK 3 + WebKitGTK window behind the builder: the app:// scheme serving the
// embedded files, the bridge, events, and the automation door for WebDriver.
#include <memory>
#include <vector>

#include "framework/builder.hpp"

namespace plimo::framework {

AppHandlePtr make_app_handle();

struct RunOptions {
  bool automation = false;  // let WebKitWebDriver drive the window
};

// Reads the options from the process's command line ("--automation").
RunOptions options_from_command_line();

Error run_webview_app(AppHandlePtr app, std::vector<std::unique_ptr<Plugin>> plugins, SetupHook setup,
                      InvokeHandler handler, Context context, RunOptions options, ExitHook on_exit = {});

}  // namespace plimo::framework
