/*
 * Keeps the process-wide screen-capture backend behind one mutex: a lookup that finds none
 * installed creates the sound-server backend, so after installing null the next lookup builds a
 * fresh one.
 */
#include "devices/screen_capture.hpp"

#include <mutex>
#include <utility>

#include "devices/pulse_screen_capture.hpp"

namespace plimo::devices {
namespace {

std::mutex backend_mutex;
std::shared_ptr<ScreenCaptureBackend> installed_backend;

}  // namespace

std::shared_ptr<ScreenCaptureBackend> screen_capture_backend() {
  std::lock_guard lock(backend_mutex);
  if (!installed_backend) installed_backend = make_pulse_screen_capture();
  return installed_backend;
}

void set_screen_capture_backend(std::shared_ptr<ScreenCaptureBackend> backend) {
  std::lock_guard lock(backend_mutex);
  installed_backend = std::move(backend);
}

}  // namespace plimo::devices
