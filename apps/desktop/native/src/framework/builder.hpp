#pragma once
// The application builder: plug-ins, managed state, the setup hook and the invoke
// handler, then `run` with the application context.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <typeinfo>
#include <vector>

#include "common/error.hpp"
#include "framework/app.hpp"
#include "framework/context.hpp"
#include "framework/plugin.hpp"

namespace plimo::framework {

// Called once on the main thread when the event loop is ready and the windows exist.
using SetupHook = std::function<Status(AppHandlePtr)>;
// Called once on the main thread after the event loop has ended (the window was
// closed, or SIGTERM or SIGINT arrived), just before the process ends.
using ExitHook = std::function<void()>;

class Builder {
 public:
  // An application with the framework's default settings.
  static Builder create();

  Builder& plugin(std::unique_ptr<Plugin> plugin);

  // Registering a second value of one type is a programming error: the process ends.
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    if (!app_->state().manage(std::move(value))) {
      std::fprintf(stderr, "state for type '%s' is already managed\n", typeid(T).name());
      std::abort();
    }
    return *this;
  }

  Builder& setup(SetupHook hook);
  Builder& invoke_handler(InvokeHandler handler);
  Builder& on_exit(ExitHook hook);

  // Builds the application (its plug-ins, then the windows) and runs the event loop
  // on the calling thread, which must be the main thread. When the loop ends the
  // process ends; this comes back only with an error.
  Error run(Context context);

  AppHandlePtr handle() const { return app_; }

 private:
  AppHandlePtr app_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_;
  InvokeHandler handler_;
  ExitHook on_exit_;
};

}  // namespace plimo::framework
