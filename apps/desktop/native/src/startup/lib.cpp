/*
 * Builds and runs the desktop application. run registers the shared audio status, the locked
 * pipeline, the log plugin, the setup hook, an exit hook and the command dispatcher. It then
 * builds the framework context on a thread with an 8 MiB stack and hands control to the builder.
 * Any failure to build or run ends the process through fatal with status 101.
 */
#include "startup/lib.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "audio/pipeline.hpp"
#include "audio/state.hpp"
#include "commands/audio_commands.hpp"
#include "commands/commands.hpp"
#include "common/log.hpp"
#include "common/poisonable_mutex.hpp"
#include "framework/app_config.hpp"
#include "framework/builder.hpp"
#include "framework/log_plugin.hpp"
#include "runtime/runtime.hpp"
#include "startup/audio_service.hpp"

namespace plimo {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
constexpr const char* kTarget = "plimo_desktop_lib";
constexpr std::chrono::milliseconds kEngineStopLimit{3000};

// _Exit skips atexit handlers and static destructors, so fflush(nullptr) first flushes every open
// output stream by hand.
[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(nullptr);
  std::_Exit(101);
}

struct ContextJob {
  const framework::EmbeddedFiles* files;
  std::optional<framework::Context> context;
  std::string failure;
};

// The pthread start routine. Exceptions are caught and kept as text because none may leave the
// thread; the caller reads job only after pthread_join.
void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->context.emplace(framework::generate_context(*job->files));
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

// The context is built on a thread of its own with a large stack, and only there.
framework::Context context_on_own_thread() {
  ContextJob job{&framework::embedded_files(), std::nullopt, {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int error = pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread{};
  // If the stack size could not be set, error is already non-zero, no thread is created, and the
  // same fatal path is taken.
  if (error == 0) error = pthread_create(&thread, &attributes, build_context, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) fatal("unable to create thread with 8MiB stack: " + os_error_text(error));
  pthread_join(thread, nullptr);
  // An empty context after the join means build_context caught an exception and stored its text in
  // failure.
  if (!job.context) fatal("failed to create the application context: " + job.failure);
  return std::move(*job.context);
}

// The window closed or the process was asked to end: stop the engine as
// stop_pipeline does and give the audio thread a bounded time to write an open
// recording's final header, so the file is not left unreadable.
void stop_engine_at_exit(PipelineMutex& pipeline) {
  auto guard = pipeline.lock();
  // A poisoned lock means an earlier holder failed; the exit path then leaves the pipeline
  // untouched.
  if (guard.poisoned()) return;
  if (!guard->stop_and_wait(kEngineStopLimit)) log::warn(kTarget, "the audio thread did not end before exit");
}

}  // namespace

Status setup(framework::AppHandlePtr app) {
  runtime::spawn(audio::start_audio_service(std::move(app)));
  return {};
}

void run() {
  auto status = std::make_shared<audio::SharedState>(audio::AudioStatus::initial());
  auto builder = framework::Builder::create();
  builder.plugin(std::make_unique<framework::LogPlugin>());
  builder.manage(status);
  // AudioPipeline is built from *status, so the status object must outlive it; the builder manages
  // both.
  auto pipeline = std::make_shared<PipelineMutex>(audio::AudioPipeline(*status));
  builder.manage(pipeline);
  builder.setup(setup);
  // The hook captures the shared_ptr, which keeps the pipeline alive until the hook has run.
  builder.on_exit([pipeline] { stop_engine_at_exit(*pipeline); });
  builder.invoke_handler(dispatch_command);
  auto context = context_on_own_thread();
  auto error = builder.run(std::move(context));
  // run never returns, so reaching this line after builder.run always ends the process with status
  // 101.
  fatal("error while running Plimo Desktop application: " + error.display());
}

}  // namespace plimo
