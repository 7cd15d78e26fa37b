/*
 * Wraps a PulseAudio threaded mainloop and context so that callers can make blocking queries.
 * connect starts the loop thread and waits until the context is READY. sinks, sources and
 * server_info each take lock(), start one asynchronous libpulse operation and wait for it in
 * wait_for. Every callback here calls signal on the PulseContext, which wakes the wait in start or
 * wait_for. The list and server queries collect their results in a stack struct that stays alive
 * until wait_for returns. shared keeps one connection for the whole process and replaces it once
 * it is no longer ready.
 */
#include "platform/pulse_context.hpp"

#include <mutex>

#include "platform/audio_host.hpp"

namespace plimo::platform {

namespace {

// Every state change, including failure, wakes whatever is waiting in start or wait_for.
void on_context_state(pa_context*, void* self) { static_cast<PulseContext*>(self)->signal(); }

PulseDeviceInfo device_info(uint32_t index, const char* name, const char* description,
                            const pa_sample_spec& spec, const pa_channel_map& map,
                            uint32_t owner_module) {
  PulseDeviceInfo info;
  info.index = index;
  // libpulse may hand null strings; they become empty instead of building a std::string from null.
  info.name = name ? name : "";
  info.description = description ? description : "";
  info.sample_spec = spec;
  info.channel_map = map;
  info.owner_module = owner_module;
  return info;
}

// Lives on the caller's stack for one list operation; on_sink or on_source append to devices from
// the mainloop thread while the caller waits in wait_for.
struct ListQuery {
  const PulseContext* context;
  std::vector<PulseDeviceInfo> devices;
};

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* query = static_cast<ListQuery*>(userdata);
  // libpulse calls once per device and then once more with eol set; that last call, or one with
  // null info, wakes the waiter, so the list is complete only after wait_for returns.
  if (eol != 0 || info == nullptr) {
    query->context->signal();
    return;
  }
  query->devices.push_back(device_info(info->index, info->name, info->description,
                                       info->sample_spec, info->channel_map, info->owner_module));
}

void on_source(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* query = static_cast<ListQuery*>(userdata);
  if (eol != 0 || info == nullptr) {
    query->context->signal();
    return;
  }
  auto device = device_info(info->index, info->name, info->description, info->sample_spec,
                            info->channel_map, info->owner_module);
  // Only sources carry monitor_of_sink; sinks leave whatever device_info's default gives.
  device.monitor_of_sink = info->monitor_of_sink;
  query->devices.push_back(std::move(device));
}

struct ServerQuery {
  const PulseContext* context;
  PulseServerInfo info;
};

// Called once; it signals even when info is null so the wait ends, leaving both names empty.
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

void PulseContext::signal_success(pa_context*, int, void* self) {
  static_cast<PulseContext*>(self)->signal();
}

Result<std::shared_ptr<PulseContext>> PulseContext::connect(const std::string& client_name) {
  // If start fails, the shared_ptr still destroys the object, and the destructor releases whatever
  // start had created.
  std::shared_ptr<PulseContext> pulse(new PulseContext());
  if (auto started = pulse->start(client_name); !started) return std::unexpected(started.error());
  return pulse;
}

Result<std::shared_ptr<PulseContext>> PulseContext::shared() {
  static std::mutex mutex;
  // Never destroyed: the connection may still be in use while statics are torn down.
  static auto* current = new std::shared_ptr<PulseContext>();
  std::lock_guard guard(mutex);
  // A connection that has left READY is dropped and a new one tried; the mutex makes concurrent
  // callers share one attempt.
  if (*current && (*current)->ready()) return *current;
  auto fresh = connect("Plimo Desktop");
  // On failure the old pointer stays in current and the error is returned; the next call tries
  // again.
  if (!fresh) return fresh;
  *current = *fresh;
  return *current;
}

Status PulseContext::start(const std::string& client_name) {
  mainloop_ = pa_threaded_mainloop_new();
  if (mainloop_ == nullptr) return fail(backend_error("cannot create the mainloop").message);
  context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), client_name.c_str());
  if (context_ == nullptr) return fail(backend_error("cannot create the context").message);
  // Registered before connecting so that no state change is missed; the destructor unregisters it
  // before disconnecting.
  pa_context_set_state_callback(context_, on_context_state, this);

  // The guard covers the connect and the state checks in the loop below, between wait() calls.
  auto guard = lock();
  // The server comes from PULSE_SERVER or the client configuration; never start one.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return std::unexpected(last_error());
  }
  if (pa_threaded_mainloop_start(mainloop_) < 0) {
    return fail(backend_error("cannot start the mainloop thread").message);
  }
  // Passes through the connecting states until READY, or returns the context's error once the
  // state is no longer good (FAILED or TERMINATED).
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY) return {};
    if (!PA_CONTEXT_IS_GOOD(state)) return std::unexpected(last_error());
    wait();
  }
}

PulseContext::~PulseContext() {
  // The loop thread is stopped first, so no callback runs while the state callback is cleared and
  // the context released; the mainloop is freed last.
  if (mainloop_ != nullptr) pa_threaded_mainloop_stop(mainloop_);
  if (context_ != nullptr) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (mainloop_ != nullptr) pa_threaded_mainloop_free(mainloop_);
}

bool PulseContext::ready() const {
  // The state is read under the guard because the mainloop thread changes it.
  auto guard = lock();
  return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

Error PulseContext::last_error() const { return pulse_backend_error(pa_context_errno(context_)); }

// The caller must hold lock(). A null op means libpulse did not start the operation, so the
// context's error is returned.
Status PulseContext::wait_for(pa_operation* op) const {
  if (op == nullptr) return std::unexpected(last_error());
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
    // A context that fails cancels the operation and signals through its state callback.
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
      pa_operation_cancel(op);
      break;
    }
    wait();
  }
  // Anything but DONE, such as a cancelled operation, becomes the context's last error; the op
  // reference is dropped in both cases.
  const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
  pa_operation_unref(op);
  if (!done) return std::unexpected(last_error());
  return {};
}

Result<std::vector<PulseDeviceInfo>> PulseContext::sinks() const {
  // query is declared before the guard, so it outlives the locked section in which callbacks write
  // to it.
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
  return query.info;
}

}  // namespace plimo::platform
