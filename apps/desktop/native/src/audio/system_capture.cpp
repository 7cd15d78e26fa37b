#include "audio/system_capture.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "common/log.hpp"

namespace plimo::audio {
namespace {

constexpr const char* kTarget = "plimo_desktop_lib::audio::system_capture";

struct Samples {
  const float* data = nullptr;
  std::size_t count = 0;
};

// A null pointer or an empty buffer has no samples; a partial trailing float is cut.
Samples samples_of(const devices::AudioBuffer& buffer) {
  if (buffer.data == nullptr || buffer.data_byte_size == 0) return {};
  return {static_cast<const float*>(buffer.data), buffer.data_byte_size / sizeof(float)};
}

// Interleaved (or mono) buffer: every group of c samples becomes their mean; a short
// last group is still divided by c.
void push_interleaved(RingProducer& ring, const devices::AudioBuffer& buffer) {
  const Samples s = samples_of(buffer);
  const std::uint32_t c = buffer.number_channels;
  if (c <= 1) {
    for (std::size_t i = 0; i < s.count; ++i) ring.push(s.data[i]);
    return;
  }
  const float divisor = static_cast<float>(c);
  for (std::size_t start = 0; start < s.count; start += c) {
    const std::size_t end = std::min<std::size_t>(start + c, s.count);
    float sum = -0.0f;
    for (std::size_t i = start; i < end; ++i) sum += s.data[i];
    ring.push(sum / divisor);
  }
}

// Planar buffers: the first two are left and right; any others are ignored.
void push_planar(RingProducer& ring, const devices::AudioBuffer& left_buffer,
                 const devices::AudioBuffer& right_buffer) {
  const Samples left = samples_of(left_buffer);
  const Samples right = samples_of(right_buffer);
  const std::size_t count = std::min(left.count, right.count);
  for (std::size_t i = 0; i < count; ++i) ring.push((left.data[i] + right.data[i]) * 0.5f);
}

// The request is fixed: the first display, audio only (the video frames are tiny and
// nobody listens to them), 48 kHz stereo.
devices::StreamConfiguration capture_configuration() {
  devices::StreamConfiguration configuration;
  configuration.width = 100;
  configuration.height = 100;
  configuration.captures_audio = true;
  configuration.sample_rate = 48000;
  configuration.channel_count = 2;
  return configuration;
}

// True when the source text asks for the system's audio rather than a device.
bool selects_screen_capture(const std::string& name) {
  if (name == "screencapturekit") return true;
  // ASCII lower-casing answers as the full Unicode mapping would: the only non-ASCII
  // characters that lower-case into ASCII letters are the Kelvin sign ("k") and
  // "İ" ("i" and a combining dot, which then breaks "io").
  std::string lowered = name;
  for (char& ch : lowered) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return lowered.find("system audio") != std::string::npos;
}

Result<SystemAudioStream> open_screen_capture(RingProducer producer) {
  log::info(kTarget, "Initializing ScreenCaptureKit system audio capture...");
  const auto backend = devices::screen_capture_backend();

  auto content = backend->get_shareable_content();
  if (!content) return std::unexpected(content.error());
  if (content->displays.empty()) return fail("No display found for ScreenCaptureKit");
  const devices::ContentFilter filter{content->displays.front(), {}};

  auto active = std::make_shared<std::atomic<bool>>(true);
  auto handler = std::make_shared<AudioOutputHandler>(
      std::make_shared<PoisonableMutex<RingProducer>>(std::move(producer)), active);

  std::unique_ptr<devices::Stream> stream = backend->create_stream(filter, capture_configuration());
  if (!stream) return fail("could not create the system audio capture stream");
  // Only the stream keeps the handler (and so the producer) from here on.
  (void)stream->add_stream_output(std::move(handler), devices::StreamOutputType::Audio);

  if (auto started = stream->start_capture(); !started) {
    stream.reset();
    return std::unexpected(started.error());
  }
  log::info(kTarget, "ScreenCaptureKit system audio capture active at 48kHz stereo");
  auto guarded = std::make_shared<PoisonableMutex<std::unique_ptr<devices::Stream>>>(std::move(stream));
  return SystemAudioStream(SCKCaptureSession(std::move(guarded), std::move(active)));
}

}  // namespace

AudioOutputHandler::AudioOutputHandler(std::shared_ptr<PoisonableMutex<RingProducer>> producer,
                                       std::shared_ptr<std::atomic<bool>> active)
    : producer(std::move(producer)), active(std::move(active)) {}

void AudioOutputHandler::did_output_sample_buffer(const devices::SampleBuffer& buffer, devices::StreamOutputType type) {
  if (type != devices::StreamOutputType::Audio || !active->load()) return;
  const auto list = buffer.audio_buffer_list();
  if (!list) return;
  auto ring = producer->lock();
  if (ring.poisoned()) return;
  if (list->size() == 1) {
    push_interleaved(*ring, (*list)[0]);
  } else if (list->size() >= 2) {
    push_planar(*ring, (*list)[0], (*list)[1]);
  }
}

SCKCaptureSession::SCKCaptureSession(StreamHandle stream, std::shared_ptr<std::atomic<bool>> active)
    : stream(std::move(stream)), active(std::move(active)) {}

SCKCaptureSession& SCKCaptureSession::operator=(SCKCaptureSession&& other) noexcept {
  if (this != &other) {
    release();
    stream = std::move(other.stream);
    active = std::move(other.active);
  }
  return *this;
}

SCKCaptureSession::~SCKCaptureSession() { release(); }

void SCKCaptureSession::release() noexcept {
  if (active) active->store(false);
  if (!stream) return;
  {
    auto guard = stream->lock();
    if (!guard.poisoned() && *guard) (void)(*guard)->stop_capture();
  }
  // The stream, and the handler with it, goes with the last handle.
  stream.reset();
  active.reset();
}

Result<SystemAudioStream> open_system_audio_stream(const std::string& name, RingProducer producer) {
  if (selects_screen_capture(name)) return open_screen_capture(std::move(producer));
  auto device = open_input_stream(name, std::move(producer));
  if (!device) return std::unexpected(device.error());
  return SystemAudioStream(std::move(*device));
}

}  // namespace plimo::audio
