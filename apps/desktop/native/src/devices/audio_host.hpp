#pragma once
// The audio device library the engine's device layer is written against: a host
// that enumerates devices, and devices that build input and output streams whose
// data callbacks see interleaved samples in the device's own format.
// Backends: PulseHost (libpulse) and FakeAudioHost (tests).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace plimo::devices {

// Texts of the library's errors, as they reach the user.
inline constexpr const char* kDeviceNotAvailable =
    "The requested device is no longer available. For example, it has been unplugged.";
inline constexpr const char* kStreamTypeNotSupported = "The requested stream type is not supported by the device.";
inline constexpr const char* kStreamConfigNotSupported =
    "The requested stream configuration is not supported by the device.";
inline constexpr const char* kInvalidArgument =
    "The requested device does not support this capability (invalid argument)";
inline constexpr const char* kStreamIdOverflow = "Adding a new stream ID would cause an overflow";
inline Error backend_error(std::string_view description) {
  return Error("A backend-specific error has occurred: " + std::string(description));
}

enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

constexpr std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8: return "I8";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I32: return "I32";
    case SampleFormat::I64: return "I64";
    case SampleFormat::U8: return "U8";
    case SampleFormat::U16: return "U16";
    case SampleFormat::U32: return "U32";
    case SampleFormat::U64: return "U64";
    case SampleFormat::F32: return "F32";
    case SampleFormat::F64: return "F64";
  }
  return "?";
}

constexpr std::size_t sample_format_size(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
    case SampleFormat::U8: return 1;
    case SampleFormat::I16:
    case SampleFormat::U16: return 2;
    case SampleFormat::I32:
    case SampleFormat::U32:
    case SampleFormat::F32: return 4;
    case SampleFormat::I64:
    case SampleFormat::U64:
    case SampleFormat::F64: return 8;
  }
  return 1;
}

// A device's default configuration, and the configuration a stream is built with.
struct StreamConfig {
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::F32;
};

// One buffer of interleaved samples in `format`; `samples` counts samples, not frames.
struct InputBuffer {
  SampleFormat format;
  const void* data;
  std::size_t samples;
  template <class T>
  std::span<const T> as() const {
    return {static_cast<const T*>(data), samples};
  }
};
struct OutputBuffer {
  SampleFormat format;
  void* data;
  std::size_t samples;
  template <class T>
  std::span<T> as() const {
    return {static_cast<T*>(data), samples};
  }
};

// Data callbacks run on the backend's real-time thread: they must not lock,
// allocate or log. The error callback may log. Move-only, so that a callback can
// own the ring end it feeds.
using InputCallback = std::move_only_function<void(const InputBuffer&)>;
using OutputCallback = std::move_only_function<void(const OutputBuffer&)>;
using ErrorCallback = std::move_only_function<void(const Error&)>;

// A built stream. It is silent until play(); destroying it stops the device and
// drops both callbacks (no callback runs after the destructor returns).
class AudioStream {
 public:
  virtual ~AudioStream() = default;
  virtual Status play() = 0;
};

class Device {
 public:
  virtual ~Device() = default;
  virtual bool supports_input() const = 0;
  virtual bool supports_output() const = 0;
  virtual Result<std::string> name() const = 0;
  virtual Result<StreamConfig> default_input_config() const = 0;
  virtual Result<StreamConfig> default_output_config() const = 0;
  virtual Result<std::unique_ptr<AudioStream>> build_input_stream(const StreamConfig& config, InputCallback on_data,
                                                                  ErrorCallback on_error) = 0;
  virtual Result<std::unique_ptr<AudioStream>> build_output_stream(const StreamConfig& config, OutputCallback on_data,
                                                                   ErrorCallback on_error) = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // Every device of the host, in one order per call.
  virtual Result<std::vector<std::shared_ptr<Device>>> devices() = 0;
};

// The host the engine uses: the libpulse host unless a test installed another.
std::shared_ptr<AudioHost> default_host();
// Install `host` as the default (nullptr restores the libpulse host).
void set_default_host(std::shared_ptr<AudioHost> host);

}  // namespace plimo::devices
