#pragma once
// Screen-capture backend on the sound server: the "system audio" is what plays on
// the default sink, recorded from that sink's monitor. The shareable content has one
// display while the server has a default sink, none otherwise.
#include <memory>

#include "devices/screen_capture.hpp"

namespace plimo::devices {

std::shared_ptr<ScreenCaptureBackend> make_pulse_screen_capture();

}  // namespace plimo::devices
