#include "audio/device_streams.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "common/log.hpp"
#include "devices/audio_host.hpp"

namespace plimo::audio {

namespace {

constexpr const char* kTarget = "plimo_desktop_lib::audio";

using devices::InputBuffer;
using devices::OutputBuffer;
using devices::SampleFormat;

// Keeps the built stream alive; releasing it stops the device.
class StreamHandle final : public DeviceStream::Handle {
 public:
  explicit StreamHandle(std::unique_ptr<devices::AudioStream> stream) : stream_(std::move(stream)) {}

 private:
  std::unique_ptr<devices::AudioStream> stream_;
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

// Samples move between a device buffer and a ring in blocks of this many.
constexpr std::size_t kBlock = 256;

// Every frame becomes one mono sample: channels are averaged, a short last frame is
// still divided by the full channel count. A full ring drops what does not fit.
struct InputCallback {
  RingProducer producer;
  std::size_t channels;

  template <class T>
  void run(std::span<const T> samples) {
    if constexpr (std::is_same_v<T, float>) {
      if (channels <= 1) {
        (void)producer.push(samples);
        return;
      }
    }
    const std::size_t step = std::max<std::size_t>(channels, 1);
    const float divisor = static_cast<float>(channels);
    std::array<float, kBlock> block;
    std::size_t filled = 0;
    for (std::size_t start = 0; start < samples.size(); start += step) {
      if (channels <= 1) {
        block[filled++] = to_float(samples[start]);
      } else {
        const std::size_t end = std::min(start + channels, samples.size());
        float sum = 0.0f;
        for (std::size_t i = start; i < end; ++i) sum += to_float(samples[i]);
        block[filled++] = sum / divisor;
      }
      if (filled == block.size()) {
        (void)producer.push(std::span<const float>(block));
        filled = 0;
      }
    }
    (void)producer.push(std::span<const float>(block.data(), filled));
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
// drains at exactly the rate the microphone fills. So the output skips, in one
// step, the oldest voice that has waited longer than it needed to:
// - at once, whatever is beyond this much behind the buffer being filled;
constexpr std::size_t kMaxOutputBacklog = 960;  // 20 ms at 48000 Hz
// - and what stayed in the ring through a whole window of this many frames,
//   bar a slack for the ring's own swing. Without this, every hiccup would add up
//   to 20 ms for the rest of the run.
constexpr std::size_t kBacklogWindow = 24000;  // 0.5 s
// The lowest level one window saw is no floor for the next: the microphone
// delivers in 10 ms fragments, the audio thread may sleep 2 ms before it passes
// one on, and the device's requests can drift against both. Cutting closer than
// that played the device from an empty ring every few fragments.
constexpr std::size_t kBacklogSlack = 576;  // 12 ms: one fragment and the thread's sleep

// One popped sample per frame, written to every channel; silence when the ring is empty.
struct OutputCallback {
  RingConsumer consumer;
  std::size_t channels;
  std::size_t window_frames = 0;
  std::size_t window_lowest = SIZE_MAX;

  template <class T>
  void run(std::span<T> samples) {
    const std::size_t frames = (samples.size() + channels - 1) / channels;
    if (const std::size_t waiting = consumer.available(); waiting > frames + kMaxOutputBacklog) {
      consumer.skip(waiting - frames - kMaxOutputBacklog);
    }
    std::array<float, kBlock> block;
    std::size_t start = 0;
    while (start < samples.size()) {
      const std::size_t want = std::min(block.size(), (samples.size() - start + channels - 1) / channels);
      const std::size_t got = consumer.pop(std::span(block.data(), want));
      for (std::size_t k = 0; k < want; ++k, start += channels) {
        const T value = from_float<T>(k < got ? std::optional<float>(block[k]) : std::nullopt);
        std::fill(samples.begin() + start, samples.begin() + std::min(start + channels, samples.size()), value);
      }
    }
    trim_backlog(frames);
  }

  void trim_backlog(std::size_t frames) {
    window_lowest = std::min(window_lowest, consumer.available());
    window_frames += frames;
    if (window_frames < kBacklogWindow) return;
    if (window_lowest > kBacklogSlack) consumer.skip(window_lowest - kBacklogSlack);
    window_frames = 0;
    window_lowest = SIZE_MAX;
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
Result<std::shared_ptr<devices::Device>> find_device(const std::string& name, Direction direction) {
  auto devices = devices::default_host()->devices();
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
  auto devices = devices::default_host()->devices();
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

Result<DeviceStream> start(Result<std::unique_ptr<devices::AudioStream>> built) {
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

Result<DeviceStream> open_input_stream(const std::string& name, RingProducer producer) {
  auto device = find_device(name, Direction::Input);
  if (!device) return std::unexpected(device.error());
  auto config = (*device)->default_input_config();
  if (!config) return std::unexpected(config.error());
  log::info(kTarget, "Opening input stream on '{}' with {} channels, sample_rate=SampleRate({})", name,
            config->channels, config->sample_rate);
  if (!accepted(config->format)) {
    return fail(fmt::format("unsupported sample format {}", devices::sample_format_name(config->format)));
  }
  InputCallback on_data{std::move(producer), config->channels};
  return start((*device)->build_input_stream(*config, std::move(on_data), log_input_error));
}

Result<DeviceStream> open_output_stream(const std::string& name, RingConsumer consumer) {
  auto device = find_device(name, Direction::Output);
  if (!device) return std::unexpected(device.error());
  auto config = (*device)->default_output_config();
  if (!config) return std::unexpected(config.error());
  if (!accepted(config->format)) {
    return fail(fmt::format("unsupported sample format {}", devices::sample_format_name(config->format)));
  }
  // A frame needs at least one channel to take a sample from the ring.
  if (config->channels == 0) return fail(fmt::format("output device '{}' reports no output channels", name));
  OutputCallback on_data{std::move(consumer), config->channels};
  return start((*device)->build_output_stream(*config, std::move(on_data), log_output_error));
}

}  // namespace plimo::audio
