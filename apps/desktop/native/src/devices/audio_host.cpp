/*
 * Keeps one process-wide audio host behind a mutex, building the libpulse host lazily on first
 * request.
 */
#include "devices/audio_host.hpp"

#include <mutex>

#include "devices/pulse_host.hpp"

namespace plimo::devices {

namespace {
std::mutex host_mutex;
std::shared_ptr<AudioHost> installed_host;
}  // namespace

std::shared_ptr<AudioHost> default_host() {
  std::lock_guard guard(host_mutex);
  // This also happens after set_default_host(nullptr).
  if (!installed_host) installed_host = std::make_shared<PulseHost>();
  return installed_host;
}

void set_default_host(std::shared_ptr<AudioHost> host) {
  std::lock_guard guard(host_mutex);
  installed_host = std::move(host);
}

}  // namespace plimo::devices
