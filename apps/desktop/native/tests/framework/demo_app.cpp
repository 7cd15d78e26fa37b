// The real framework, window and configuration with a test page and a few test
// commands in place of the program's own; driven by window_smoke.sh.
#include <cstdio>
#include <thread>

#include "common/log.hpp"
#include "framework/app_config.hpp"
#include "framework/builder.hpp"
#include "framework/log_plugin.hpp"
#include "runtime/runtime.hpp"
#include "startup/audio_service.hpp"

namespace {

bool demo_commands(plimo::framework::Invocation& call) {
  if (call.command == "echo") {
    call.resolve(call.args);
  } else if (call.command == "fail") {
    call.reject("it failed on purpose");
  } else if (call.command == "emit_from_thread") {
    // Events and answers from another thread must reach the page on the main thread.
    std::thread([call]() mutable {
      call.app->emit(call.args.value("event", ""), call.args.value("payload", nlohmann::json()));
      call.resolve(nullptr);
    }).detach();
  } else if (call.command == "event_then_answer") {
    // The event is queued from another thread before this answer is given on the
    // main thread: the page must see them in that order.
    std::thread([app = call.app] { app->emit("demo:order", "event"); }).join();
    call.resolve("answer");
  } else if (call.command == "report") {
    plimo::log::info("plimo_demo", "bridge check: {}", call.args.dump());
    call.resolve(nullptr);
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main() {
  auto builder = plimo::framework::Builder::create();
  builder.plugin(std::make_unique<plimo::framework::LogPlugin>());
  builder.setup([](plimo::framework::AppHandlePtr app) -> plimo::Status {
    plimo::runtime::spawn(plimo::audio::start_audio_service(std::move(app)));
    return {};
  });
  builder.invoke_handler(demo_commands);
  auto error = builder.run(plimo::framework::generate_context(plimo::framework::embedded_files()));
  std::fprintf(stderr, "error while running Plimo Desktop application: %s\n", error.display().c_str());
  return 101;
}
