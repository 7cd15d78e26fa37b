#pragma once
// The libpulse backend of the audio device library. Sources (monitors included)
// are input devices, sinks are output devices; a device's name is its description.
// Devices come in the server's order, except that the monitors of sinks follow
// every other source.
#include <memory>
#include <vector>

#include "devices/audio_host.hpp"
#include "devices/pulse_context.hpp"

namespace plimo::devices {

class PulseHost final : public AudioHost {
 public:
  Result<std::vector<std::shared_ptr<Device>>> devices() override;
};

// The library's name for a server sample format. 24-bit and 32-bit integers are
// refused under "I32", A-law and mu-law under "I8" (see the definition).
std::optional<SampleFormat> sample_format_of(pa_sample_format_t format);

}  // namespace plimo::devices
