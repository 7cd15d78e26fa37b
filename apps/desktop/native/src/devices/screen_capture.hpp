#pragma once
// The screen-capture binding the system-audio source is written against: shareable
// content and its displays, a content filter, a stream configuration, a stream with
// output handlers, and the audio buffer list of a captured sample buffer.
// Every call blocks until the backend has answered. The backend in use is chosen
// process-wide; tests install a fake one.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace plimo::devices {

enum class StreamOutputType { Screen, Audio };

// One buffer of an audio buffer list. `data` holds `data_byte_size` bytes of 32-bit
// floats, `number_channels` interleaved; it may be null.
struct AudioBuffer {
  std::uint32_t number_channels = 0;
  std::uint32_t data_byte_size = 0;
  const void* data = nullptr;
};

// Borrowed view of the buffers; valid only during the handler call that got it.
using AudioBufferList = std::span<const AudioBuffer>;

// A captured sample buffer. Only buffers that carry audio have a buffer list.
class SampleBuffer {
 public:
  SampleBuffer() = default;
  explicit SampleBuffer(AudioBufferList buffers) : audio_(buffers) {}
  std::optional<AudioBufferList> audio_buffer_list() const { return audio_; }

 private:
  std::optional<AudioBufferList> audio_;
};

struct Display {
  std::uint32_t display_id = 0;
  std::string name;  // what the backend captures for this display
};

struct Window {
  std::uint32_t window_id = 0;
};

struct ShareableContent {
  std::vector<Display> displays;  // in the backend's order
};

// What to capture: one display, less some windows.
struct ContentFilter {
  Display display;
  std::vector<Window> excluded_windows;
};

struct StreamConfiguration {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool captures_audio = false;
  std::uint32_t sample_rate = 48000;
  std::uint32_t channel_count = 2;
};

// Receives the stream's sample buffers on a thread of the backend's own.
class StreamOutput {
 public:
  virtual ~StreamOutput() = default;
  virtual void did_output_sample_buffer(const SampleBuffer& buffer, StreamOutputType type) = 0;
};

// A capture stream. It keeps its outputs alive until it is destroyed; destroying it
// stops the capture first, so no output is called afterwards.
class Stream {
 public:
  virtual ~Stream() = default;
  // With no queue of the caller's: the backend delivers on a thread of its own.
  virtual Status add_stream_output(std::shared_ptr<StreamOutput> output, StreamOutputType type) = 0;
  virtual Status start_capture() = 0;
  virtual Status stop_capture() = 0;
};

class ScreenCaptureBackend {
 public:
  virtual ~ScreenCaptureBackend() = default;
  virtual Result<ShareableContent> get_shareable_content() = 0;
  virtual std::unique_ptr<Stream> create_stream(const ContentFilter& filter,
                                                const StreamConfiguration& configuration) = 0;
};

// The backend in use: the one installed last, else the sound-server backend.
std::shared_ptr<ScreenCaptureBackend> screen_capture_backend();
// Installs a backend for the whole process; null goes back to the sound server.
void set_screen_capture_backend(std::shared_ptr<ScreenCaptureBackend> backend);

}  // namespace plimo::devices
