#pragma once
// One connection to the sound server (PulseAudio or PipeWire's pulse server),
// shared by everything in the process that talks to it: a pa_threaded_mainloop
// thread plus a context, connected without autospawn.
//
// Every libpulse call on the context or its streams must be made with the
// mainloop locked (PulseContext::Lock). Callbacks run on the mainloop thread with
// the lock already held; a callback that a waiter depends on must call signal().
//
// A stalled server (stopped, swapping, wedged) must never hold a caller for good:
// every wait on it goes through wait_until(), which gives up after
// kServerAnswerLimit.
#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace plimo::devices {

// What a sink or a source reports about itself.
struct PulseDeviceInfo {
  uint32_t index = PA_INVALID_INDEX;
  std::string name;         // the server's name, e.g. "plimo_sink.monitor"
  std::string description;  // the name a user sees, e.g. "Monitor of Plimo Microphone"
  pa_sample_spec sample_spec{};
  pa_channel_map channel_map{};
  uint32_t monitor_of_sink = PA_INVALID_INDEX;  // sources only
  uint32_t owner_module = PA_INVALID_INDEX;
};

// How long the server may take to answer any one request.
inline constexpr std::chrono::seconds kServerAnswerLimit{5};
// "the sound server did not answer within 5 s", as a backend error.
Error server_stalled_error();

struct PulseServerInfo {
  std::string default_sink_name;  // empty when the server has none
  std::string default_source_name;
};

class PulseContext {
 public:
  // The process-wide connection, made on first use and made again when the previous
  // one has failed (for example after the server restarted) or stalled. Errors read
  // "A backend-specific error has occurred: Connection refused".
  static Result<std::shared_ptr<PulseContext>> shared();
  // A connection of its own, for callers that must not share one.
  static Result<std::shared_ptr<PulseContext>> connect(const std::string& client_name);

  ~PulseContext();
  PulseContext(const PulseContext&) = delete;
  PulseContext& operator=(const PulseContext&) = delete;

  // Holds the mainloop lock while it lives. The lock is recursive, so nesting is fine,
  // but never wait_until() on the mainloop thread itself.
  class Lock {
   public:
    explicit Lock(pa_threaded_mainloop* mainloop) : mainloop_(mainloop) { pa_threaded_mainloop_lock(mainloop_); }
    ~Lock() { pa_threaded_mainloop_unlock(mainloop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* mainloop_;
  };
  Lock lock() const { return Lock(mainloop_); }

  pa_threaded_mainloop* mainloop() const { return mainloop_; }
  pa_context* context() const { return context_; }

  // Wake every thread blocked in wait_until(); called from callbacks.
  void signal() const { pa_threaded_mainloop_signal(mainloop_, 0); }
  // Block, with the lock held, until `done()` holds; `done` is checked under the lock
  // after every signal. When the server lets kServerAnswerLimit pass first, the
  // connection counts as stalled from then on (shared() makes a new one) and the
  // wait ends with server_stalled_error().
  Status wait_until(const std::function<bool()>& done) const;

  // True while the context is connected, usable and has never stalled.
  bool ready() const;
  // True once a wait on this connection has run out of time.
  bool stalled() const { return stalled_; }
  // The context's last error as the user sees it:
  // "A backend-specific error has occurred: " + pa_strerror text.
  Error last_error() const;

  // Wait, with the lock held, until `op` has finished (done or cancelled) and unref it.
  // Its callback must call signal(). A null `op` (the call failed) gives last_error();
  // an operation the server leaves unanswered is cancelled (its callback never runs).
  Status wait_for(pa_operation* op) const;

  // Convenience queries; each takes the lock itself.
  Result<std::vector<PulseDeviceInfo>> sinks() const;
  Result<std::vector<PulseDeviceInfo>> sources() const;
  Result<PulseServerInfo> server_info() const;

  // A callback for operations whose result is only "done": signals the mainloop.
  static void signal_success(pa_context*, int success, void* self);

 private:
  PulseContext() = default;
  Status start(const std::string& client_name);

  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
  // A late answer would find callers gone and requests half made: never reused.
  mutable std::atomic<bool> stalled_{false};
};

// Owns one stream of a context. Its destructor is the stream's only teardown, for a
// stream that never got ready as for one that ran: the callbacks are cleared under
// the lock (none runs afterwards), the stream is disconnected and released. The
// context lives at least as long as its streams.
class PulseStreamOwner {
 public:
  PulseStreamOwner(std::shared_ptr<PulseContext> pulse, pa_stream* stream)
      : pulse_(std::move(pulse)), stream_(stream) {}
  ~PulseStreamOwner();
  PulseStreamOwner(PulseStreamOwner&& other) noexcept
      : pulse_(std::move(other.pulse_)), stream_(std::exchange(other.stream_, nullptr)) {}
  PulseStreamOwner(const PulseStreamOwner&) = delete;
  PulseStreamOwner& operator=(const PulseStreamOwner&) = delete;
  PulseStreamOwner& operator=(PulseStreamOwner&&) = delete;

  pa_stream* get() const { return stream_; }
  PulseContext& pulse() const { return *pulse_; }

 private:
  std::shared_ptr<PulseContext> pulse_;
  pa_stream* stream_;
};

// "A backend-specific error has occurred: " + pa_strerror(code).
Error pulse_backend_error(int pa_error_code);

}  // namespace plimo::devices
