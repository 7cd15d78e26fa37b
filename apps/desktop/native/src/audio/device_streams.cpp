#include "audio/device_streams.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "common/log.hpp"
#include "devices/audio_host.hpp"

namespace plimo::audio {

namespace {

constexpr const char* kTarget = "plimo_desktop_lib::audio";

using platform::InputBuffer;
using platform::OutputBuffer;
using platform::SampleFormat;

// Keeps the built stream alive; releasing it stops the device.
class StreamHandle final : public DeviceStream::Handle {
 public:
  explicit StreamHandle(std::unique_ptr<platform::AudioStream> stream) : stream_(std::move(stream)) {}

 private:
  std::unique_ptr<platform::AudioStream> stream_;
};

float to_float(float s) { return s; }
float to_float(int16_t s) { return static_cast<float>(s) / 32768.0f; }
float to_float(uint16_t s) { return static_cast<float>(static_cast<int16_t>(s ^ 0x8000u)) / 32768.0f; }

// A NaN gives 0; the cast truncates toward zero before the clamp.
int16_t to_i16(float x) {
  if (std::isnan(x)) return 0;
  const float scaled = std::trunc(x * 32768.0f);
  return static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

template <class T>
T from_float(std::optional<float> x);
template <>
float from_float<float>(std::optional<float> x) {
  return x.value_or(0.0f);
}
template <>
int16_t from_float<int16_t>(std::optional<float> x) {
  return x ? to_i16(*x) : int16_t{0};
}
template <>
uint16_t from_float<uint16_t>(std::optional<float> x) {
  return static_cast<uint16_t>(static_cast<uint16_t>(from_float<int16_t>(x)) ^ 0x8000u);
}

// Every frame becomes one mono sample: channels are averaged, a short last frame is
// still divided by the full channel count.
struct InputCallback {
  platform::RingProducer producer;
  std::size_t channels;

  template <class T>
  void run(std::span<const T> samples) {
    if (channels <= 1) {
      for (const T s : samples) producer.push(to_float(s));
      return;
    }
    const float divisor = static_cast<float>(channels);
    for (std::size_t start = 0; start < samples.size(); start += channels) {
      const std::size_t end = std::min(start + channels, samples.size());
      float sum = 0.0f;
      for (std::size_t i = start; i < end; ++i) sum += to_float(samples[i]);
      producer.push(sum / divisor);
    }
  }

  void operator()(const InputBuffer& buffer) {
    switch (buffer.format) {
      case SampleFormat::F32: run(buffer.as<float>()); break;
      case SampleFormat::I16: run(buffer.as<int16_t>()); break;
      case SampleFormat::U16: run(buffer.as<uint16_t>()); break;
      default: break;
    }
  }
};

// A live microphone must not fall behind. Every time the device asks for a frame
// the audio thread has not delivered yet (a scheduling hiccup), that frame plays
// silence and the voice behind it comes later by as much, for good: the device
// drains at exactly the rate the microphone fills. So the output keeps at most
// this much voice waiting beyond the buffer it fills, and skips the oldest rest.
constexpr std::size_t kMaxOutputBacklog = 960;  // 20 ms at 48000 Hz

// One popped sample per frame, written to every channel; silence when the ring is empty.
struct OutputCallback {
  platform::RingConsumer consumer;
  std::size_t channels;

  template <class T>
  void run(std::span<T> samples) {
    const std::size_t frames = (samples.size() + channels - 1) / channels;
    for (std::size_t waiting = consumer.available(); waiting > frames + kMaxOutputBacklog; --waiting) consumer.pop();
    for (std::size_t start = 0; start < samples.size(); start += channels) {
      const std::size_t end = std::min(start + channels, samples.size());
      const T value = from_float<T>(consumer.pop());
      std::fill(samples.begin() + start, samples.begin() + end, value);
    }
  }

  void operator()(const OutputBuffer& buffer) {
    switch (buffer.format) {
      case SampleFormat::F32: run(buffer.as<float>()); break;
      case SampleFormat::I16: run(buffer.as<int16_t>()); break;
      case SampleFormat::U16: run(buffer.as<uint16_t>()); break;
      default: break;
    }
  }
};

void log_input_error(const Error& error) { log::error(kTarget, "input stream error: {}", error.display()); }
void log_output_error(const Error& error) { log::error(kTarget, "output stream error: {}", error.display()); }

bool accepted(SampleFormat format) {
  return format == SampleFormat::F32 || format == SampleFormat::I16 || format == SampleFormat::U16;
}

enum class Direction { Input, Output };

// The first device of that direction whose name equals `name` byte for byte.
Result<std::shared_ptr<platform::Device>> find_device(const std::string& name, Direction direction) {
  auto devices = platform::default_host()->devices();
  if (!devices) return std::unexpected(devices.error());
  for (auto& device : *devices) {
    const bool capable = direction == Direction::Input ? device->supports_input() : device->supports_output();
    if (!capable) continue;
    auto device_name = device->name();
    if (device_name && *device_name == name) return device;
  }
  return fail(fmt::format("{} device '{}' not found", direction == Direction::Input ? "input" : "output", name));
}

Status append_devices(std::vector<AudioDevice>& list, Direction direction) {
  auto devices = platform::default_host()->devices();
  if (!devices) return std::unexpected(devices.error());
  const bool input = direction == Direction::Input;
  for (auto& device : *devices) {
    if (!(input ? device->supports_input() : device->supports_output())) continue;
    auto name = device->name();
    if (!name) continue;
    list.push_back(AudioDevice{(input ? "input:" : "output:") + *name, *name, input, !input});
  }
  return {};
}

Result<DeviceStream> start(Result<std::unique_ptr<platform::AudioStream>> built) {
  if (!built) return std::unexpected(built.error());
  // On failure the built stream is released here, with the ring end its callback holds.
  if (auto started = (*built)->play(); !started) return std::unexpected(started.error());
  return DeviceStream(std::make_unique<StreamHandle>(std::move(*built)));
}

}  // namespace

Result<std::vector<AudioDevice>> list_devices() {
  std::vector<AudioDevice> list;
  if (auto done = append_devices(list, Direction::Input); !done) return std::unexpected(done.error());
  if (auto done = append_devices(list, Direction::Output); !done) return std::unexpected(done.error());
  return list;
}

Result<DeviceStream> open_input_stream(const std::string& name, platform::RingProducer producer) {
  auto device = find_device(name, Direction::Input);
  if (!device) return std::unexpected(device.error());
  auto config = (*device)->default_input_config();
  if (!config) return std::unexpected(config.error());
  log::info(kTarget, "Opening input stream on '{}' with {} channels, sample_rate=SampleRate({})", name,
            config->channels, config->sample_rate);
  if (!accepted(config->format)) {
    return fail(fmt::format("unsupported sample format {}", platform::sample_format_name(config->format)));
  }
  InputCallback on_data{std::move(producer), config->channels};
  return start((*device)->build_input_stream(*config, std::move(on_data), log_input_error));
}

Result<DeviceStream> open_output_stream(const std::string& name, platform::RingConsumer consumer) {
  auto device = find_device(name, Direction::Output);
  if (!device) return std::unexpected(device.error());
  auto config = (*device)->default_output_config();
  if (!config) return std::unexpected(config.error());
  if (!accepted(config->format)) {
    return fail(fmt::format("unsupported sample format {}", platform::sample_format_name(config->format)));
  }
  // A frame needs at least one channel to take a sample from the ring.
  if (config->channels == 0) return fail(fmt::format("output device '{}' reports no output channels", name));
  OutputCallback on_data{std::move(consumer), config->channels};
  return start((*device)->build_output_stream(*config, std::move(on_data), log_output_error));
}

}  // namespace plimo::audio
