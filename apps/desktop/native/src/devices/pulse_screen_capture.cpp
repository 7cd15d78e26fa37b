#include "devices/pulse_screen_capture.hpp"

#include <pulse/pulseaudio.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devices/pulse_context.hpp"

namespace plimo::devices {
namespace {

// About 10 ms per fragment: the remote party should reach the recording with
// little delay, and smaller fragments only cost wake-ups.
constexpr pa_usec_t kFragmentUsec = 10'000;

class PulseCaptureStream final : public Stream {
 public:
  PulseCaptureStream(std::string sink_name, StreamConfiguration configuration)
      : sink_name_(std::move(sink_name)), configuration_(configuration) {}
  ~PulseCaptureStream() override { (void)stop_capture(); }

  Status add_stream_output(std::shared_ptr<StreamOutput> output, StreamOutputType type) override {
    // The pulse thread reads the outputs without a lock; they are fixed once started.
    if (stream_) return fail("stream outputs must be added before the capture starts");
    if (!output) return fail("no stream output given");
    outputs_.push_back({std::move(output), type});
    return {};
  }

  Status start_capture() override {
    if (stream_) return fail("the capture is already running");
    if (!configuration_.captures_audio) return fail("the stream configuration captures no audio");
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, configuration_.sample_rate,
                              static_cast<uint8_t>(configuration_.channel_count)};
    if (configuration_.channel_count == 0 || configuration_.channel_count > PA_CHANNELS_MAX ||
        !pa_sample_spec_valid(&spec)) {
      return fail("unsupported audio format for system audio capture");
    }
    auto pulse = PulseContext::shared();
    if (!pulse) return std::unexpected(pulse.error());

    auto guard = (*pulse)->lock();
    pa_stream* raw_stream = pa_stream_new((*pulse)->context(), "Plimo system audio", &spec, nullptr);
    if (raw_stream == nullptr) return std::unexpected((*pulse)->last_error());
    // From here on every failure leaves through the owner's teardown.
    PulseStreamOwner owner(*pulse, raw_stream);
    pa_stream* stream = owner.get();
    pa_stream_set_state_callback(stream, on_state, pulse->get());
    pa_stream_set_read_callback(stream, on_read, this);

    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
    // Stay on this sink: if it vanishes the capture ends instead of silently moving
    // to another device (possibly our own virtual microphone).
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    const std::string monitor = sink_name_ + ".monitor";
    if (pa_stream_connect_record(stream, monitor.c_str(), &attr, flags) < 0) {
      return std::unexpected((*pulse)->last_error());
    }
    auto settled = (*pulse)->wait_until([stream] { return pa_stream_get_state(stream) != PA_STREAM_CREATING; });
    if (!settled) return settled;
    if (pa_stream_get_state(stream) != PA_STREAM_READY) return std::unexpected((*pulse)->last_error());
    stream_.emplace(std::move(owner));
    return {};
  }

  Status stop_capture() override {
    // The owner clears the read callback under the lock: none runs after this.
    stream_.reset();
    return {};
  }

 private:
  struct Output {
    std::shared_ptr<StreamOutput> handler;
    StreamOutputType type;
  };

  static void on_state(pa_stream*, void* pulse) { static_cast<PulseContext*>(pulse)->signal(); }

  // On the pulse thread: hand every readable fragment to the audio outputs.
  static void on_read(pa_stream* stream, size_t, void* self) {
    auto* capture = static_cast<PulseCaptureStream*>(self);
    for (;;) {
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      // A hole (data == null) carries no samples; it is dropped all the same.
      if (data != nullptr) capture->deliver(data, bytes);
      pa_stream_drop(stream);
    }
  }

  void deliver(const void* data, size_t bytes) {
    const AudioBuffer buffer{configuration_.channel_count, static_cast<std::uint32_t>(bytes), data};
    const SampleBuffer sample(AudioBufferList(&buffer, 1));
    for (const Output& output : outputs_) {
      if (output.type == StreamOutputType::Audio) {
        output.handler->did_output_sample_buffer(sample, StreamOutputType::Audio);
      }
    }
  }

  std::string sink_name_;
  StreamConfiguration configuration_;
  std::vector<Output> outputs_;
  std::optional<PulseStreamOwner> stream_;  // set while capturing
};

class PulseScreenCapture final : public ScreenCaptureBackend {
 public:
  Result<ShareableContent> get_shareable_content() override {
    auto pulse = PulseContext::shared();
    if (!pulse) return std::unexpected(pulse.error());
    auto server = (*pulse)->server_info();
    if (!server) return std::unexpected(server.error());
    ShareableContent content;
    if (!server->default_sink_name.empty()) content.displays.push_back({1, server->default_sink_name});
    return content;
  }

  std::unique_ptr<Stream> create_stream(const ContentFilter& filter,
                                        const StreamConfiguration& configuration) override {
    return std::make_unique<PulseCaptureStream>(filter.display.name, configuration);
  }
};

}  // namespace

std::shared_ptr<ScreenCaptureBackend> make_pulse_screen_capture() { return std::make_shared<PulseScreenCapture>(); }

}  // namespace plimo::devices
