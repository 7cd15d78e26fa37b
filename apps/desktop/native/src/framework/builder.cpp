/*
 * Collects plug-ins, hooks and the invoke handler into fields, each setter returning the builder
 * for chaining, then hands everything to the webview layer in `run`. The app handle exists from
 * `create`, so `manage` can store state before `run`.
 */
#include "framework/builder.hpp"

#include "framework/webview.hpp"

namespace plimo::framework {

Builder Builder::create() {
  Builder builder;
  builder.app_ = make_app_handle();
  return builder;
}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::on_exit(ExitHook hook) {
  on_exit_ = std::move(hook);
  return *this;
}

Error Builder::run(Context context) {
  // Every field is moved out, so after this the builder holds no plug-ins or hooks. The run
  // options come from the process's own command line.
  return run_webview_app(app_, std::move(plugins_), std::move(setup_), std::move(handler_), std::move(context),
                         options_from_command_line(), std::move(on_exit_));
}

}  // namespace plimo::framework
