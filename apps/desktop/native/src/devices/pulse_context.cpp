/*
 * Implements the shared sound-server connection. start() creates a threaded mainloop and context,
 * connects without autospawn, and waits for the context to settle. Queries issue a libpulse
 * operation under the lock and block in wait_for(), whose wait_until() is bounded by a timer event
 * on the mainloop. File-local callbacks fill query structs on the caller's stack and call signal()
 * to wake the waiter. A wait that runs out marks the context stalled, after which shared() builds
 * a new connection.
 */
#include "devices/pulse_context.hpp"

#include <mutex>
#include <string>

#include "devices/audio_host.hpp"

namespace plimo::devices {

namespace {

// Only wakes waiters; each waiter re-reads the context state itself.
void on_context_state(pa_context*, void* self) { static_cast<PulseContext*>(self)->signal(); }

// Lives on the waiting thread's stack. rang is set on the mainloop thread and read by the wait
// loop, both with the mainloop lock held.
struct Alarm {
  const PulseContext* pulse;
  bool rang = false;
};

void on_alarm(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  auto* alarm = static_cast<Alarm*>(userdata);
  alarm->rang = true;
  alarm->pulse->signal();
}

// A null name or description becomes an empty string.
PulseDeviceInfo device_info(uint32_t index, const char* name, const char* description, const pa_sample_spec& spec,
                            const pa_channel_map& map, uint32_t owner_module) {
  PulseDeviceInfo info;
  info.index = index;
  info.name = name ? name : "";
  info.description = description ? description : "";
  info.sample_spec = spec;
  info.channel_map = map;
  info.owner_module = owner_module;
  return info;
}

struct ListQuery {
  const PulseContext* context;
  std::vector<PulseDeviceInfo> devices;
};

// libpulse calls this once per sink, then once more with eol nonzero (end of list or failure).
// That final call, or a missing entry, wakes the waiter; every other call appends one entry.
void on_sink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* query = static_cast<ListQuery*>(userdata);
  if (eol != 0 || info == nullptr) {
    query->context->signal();
    return;
  }
  query->devices.push_back(device_info(info->index, info->name, info->description, info->sample_spec, info->channel_map,
                                       info->owner_module));
}

void on_source(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* query = static_cast<ListQuery*>(userdata);
  if (eol != 0 || info == nullptr) {
    query->context->signal();
    return;
  }
  auto device =
      device_info(info->index, info->name, info->description, info->sample_spec, info->channel_map, info->owner_module);
  device.monitor_of_sink = info->monitor_of_sink;
  query->devices.push_back(std::move(device));
}

struct ServerQuery {
  const PulseContext* context;
  PulseServerInfo info;
};

// Signals even when info is null, so the waiter stops; in that case both default names stay empty.
void on_server_info(pa_context*, const pa_server_info* info, void* userdata) {
  auto* query = static_cast<ServerQuery*>(userdata);
  if (info != nullptr) {
    if (info->default_sink_name) query->info.default_sink_name = info->default_sink_name;
    if (info->default_source_name) query->info.default_source_name = info->default_source_name;
  }
  query->context->signal();
}

}  // namespace

Error pulse_backend_error(int pa_error_code) { return backend_error(pa_strerror(pa_error_code)); }

// With kServerAnswerLimit at 5 seconds, this reads "...did not answer within 5 s".
Error server_stalled_error() {
  return backend_error("the sound server did not answer within " + std::to_string(kServerAnswerLimit.count()) + " s");
}

void PulseContext::signal_success(pa_context*, int, void* self) { static_cast<PulseContext*>(self)->signal(); }

Result<std::shared_ptr<PulseContext>> PulseContext::connect(const std::string& client_name) {
  // Constructed with new, since make_shared cannot reach the private constructor. On a failed
  // start the object is released here, and the destructor frees whatever start() had created.
  std::shared_ptr<PulseContext> pulse(new PulseContext());
  if (auto started = pulse->start(client_name); !started) return std::unexpected(started.error());
  return pulse;
}

Result<std::shared_ptr<PulseContext>> PulseContext::shared() {
  static std::mutex mutex;
  // Never destroyed: the connection may still be in use while statics are torn down.
  static auto* current = new std::shared_ptr<PulseContext>();
  std::lock_guard guard(mutex);
  // ready() is also false once the connection has stalled, so a stalled connection is replaced
  // here too.
  if (*current && (*current)->ready()) return *current;
  // A failed or stalled connection goes as soon as its last user lets go; whatever
  // it still holds on the server goes with it.
  current->reset();
  auto fresh = connect("Plimo Desktop");
  if (!fresh) return fresh;
  *current = *fresh;
  return *current;
}

Status PulseContext::start(const std::string& client_name) {
  mainloop_ = pa_threaded_mainloop_new();
  if (mainloop_ == nullptr) return fail(backend_error("cannot create the mainloop").message);
  context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), client_name.c_str());
  if (context_ == nullptr) return fail(backend_error("cannot create the context").message);
  // Set before connecting, so every state change wakes the wait below.
  pa_context_set_state_callback(context_, on_context_state, this);

  // Held from connect through the wait, so no state callback can run between the request and the
  // wait.
  auto guard = lock();
  // The server comes from PULSE_SERVER or the client configuration; never start one.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return std::unexpected(last_error());
  }
  if (pa_threaded_mainloop_start(mainloop_) < 0) {
    return fail(backend_error("cannot start the mainloop thread").message);
  }
  // Stops on READY or on a terminal state (failed or terminated). Any state other than READY is
  // reported as last_error().
  auto settled = wait_until([this] {
    const pa_context_state_t state = pa_context_get_state(context_);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });
  if (!settled) return settled;
  if (pa_context_get_state(context_) != PA_CONTEXT_READY) return std::unexpected(last_error());
  return {};
}

// Stops the mainloop thread first, so no callback runs while the context is taken down. The state
// callback is cleared before disconnecting, so teardown does not signal into this object.
PulseContext::~PulseContext() {
  if (mainloop_ != nullptr) pa_threaded_mainloop_stop(mainloop_);
  if (context_ != nullptr) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (mainloop_ != nullptr) pa_threaded_mainloop_free(mainloop_);
}

bool PulseContext::ready() const {
  // Checked without the lock, so a stalled connection answers without touching libpulse.
  if (stalled_) return false;
  auto guard = lock();
  return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

Status PulseContext::wait_until(const std::function<bool()>& done) const {
  // Returns before arming a timer when the condition already holds.
  if (done()) return {};
  // The alarm wakes this wait once the limit has passed, whether the server answers or not.
  Alarm alarm{this};
  // 5 s becomes 5000000 µs past the current real-time clock.
  const auto limit = std::chrono::duration_cast<std::chrono::microseconds>(kServerAnswerLimit).count();
  pa_time_event* event =
      pa_context_rttime_new(context_, pa_rtclock_now() + static_cast<pa_usec_t>(limit), on_alarm, &alarm);
  if (event == nullptr) return fail(backend_error("cannot set a timer on the mainloop").message);
  bool finished = false;
  while (!(finished = done()) && !alarm.rang) pa_threaded_mainloop_wait(mainloop_);
  // Freed before alarm leaves scope, so on_alarm never touches a dead Alarm.
  pa_threaded_mainloop_get_api(mainloop_)->time_free(event);
  // If the condition became true just as the alarm rang, the wait still counts as finished.
  if (finished) return {};
  stalled_ = true;
  return std::unexpected(server_stalled_error());
}

PulseStreamOwner::~PulseStreamOwner() {
  // A moved-from owner holds no stream.
  if (stream_ == nullptr) return;
  auto guard = pulse_->lock();
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_set_write_callback(stream_, nullptr, nullptr);
  // A failed or terminated stream is released without being disconnected.
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
}

Error PulseContext::last_error() const { return pulse_backend_error(pa_context_errno(context_)); }

Status PulseContext::wait_for(pa_operation* op) const {
  if (op == nullptr) return std::unexpected(last_error());
  // A context that fails cancels the operation and signals through its state callback.
  auto settled = wait_until([this, op] {
    return pa_operation_get_state(op) != PA_OPERATION_RUNNING || pa_context_get_state(context_) != PA_CONTEXT_READY;
  });
  // Cancelled, the callback never runs: its data on the caller's stack may go.
  if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
  // Read before the unref, which may free the operation.
  const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
  pa_operation_unref(op);
  // A timeout takes precedence over a cancelled or failed operation.
  if (!settled) return settled;
  if (!done) return std::unexpected(last_error());
  return {};
}

Result<std::vector<PulseDeviceInfo>> PulseContext::sinks() const {
  // On the stack: wait_for() cancels an unanswered operation, so on_sink never writes here after
  // return.
  ListQuery query{this, {}};
  auto guard = lock();
  if (auto done = wait_for(pa_context_get_sink_info_list(context_, on_sink, &query)); !done) {
    return std::unexpected(done.error());
  }
  return std::move(query.devices);
}

Result<std::vector<PulseDeviceInfo>> PulseContext::sources() const {
  ListQuery query{this, {}};
  auto guard = lock();
  if (auto done = wait_for(pa_context_get_source_info_list(context_, on_source, &query)); !done) {
    return std::unexpected(done.error());
  }
  return std::move(query.devices);
}

Result<PulseServerInfo> PulseContext::server_info() const {
  ServerQuery query{this, {}};
  auto guard = lock();
  if (auto done = wait_for(pa_context_get_server_info(context_, on_server_info, &query)); !done) {
    return std::unexpected(done.error());
  }
  // Names the server did not send stay empty.
  return query.info;
}

}  // namespace plimo::devices
