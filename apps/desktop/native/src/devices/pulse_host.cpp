#include "devices/pulse_host.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

namespace plimo::devices {

namespace {

// Every device is presented at 48000 Hz; the server converts from the device's rate.
constexpr uint32_t kStreamRate = 48000;
// Low-latency buffering, chosen by measurement (bench/latency.sh):
// - a microphone fragment of 10 ms: 5 ms measured no lower end to end (within
//   the noise of this machine) for about 180 more wake-ups a second;
// - a playback buffer of 7 ms refilled in steps of half of it: a smaller buffer
//   or smaller steps buys little latency for many more wake-ups, and below about
//   5 ms the server underruns on a busy machine. Each refill costs the client
//   library's thread two wake-ups: the server's request, and its release of the
//   shared memory block written.
constexpr pa_usec_t kFragment = 10'000;
constexpr pa_usec_t kPlaybackBuffer = 7'000;
constexpr pa_usec_t kPlaybackRequest = 3'500;
// Conversion room for one write request; larger requests are served in chunks.
constexpr std::size_t kScratchBytes = 64 * 1024;

Error stream_failure(int code) {
  switch (code) {
    case PA_ERR_KILLED:
    case PA_ERR_NOENTITY: return Error(kDeviceNotAvailable);
    case PA_ERR_INVALID: return Error(kInvalidArgument);
    case PA_ERR_NOTSUPPORTED: return Error(kStreamConfigNotSupported);
    default: return pulse_backend_error(code);
  }
}

std::optional<pa_sample_format_t> wire_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
    case SampleFormat::I16: return PA_SAMPLE_S16NE;
    default: return std::nullopt;
  }
}

// What the server's callbacks need; owned by the stream, touched only on the
// mainloop thread (except `playing`, set by play()).
struct StreamState {
  PulseContext* pulse = nullptr;
  SampleFormat format = SampleFormat::F32;
  std::size_t sample_bytes = 4;
  std::size_t frame_bytes = 4;
  InputCallback on_input;
  OutputCallback on_output;
  ErrorCallback on_error;
  std::vector<std::byte> scratch;
  std::atomic<bool> playing{false};
  bool built = false;  // errors before this are returned by the build, not reported
  bool error_reported = false;
};

void on_stream_state(pa_stream* stream, void* userdata) {
  auto* state = static_cast<StreamState*>(userdata);
  state->pulse->signal();
  if (pa_stream_get_state(stream) != PA_STREAM_FAILED || !state->built || state->error_reported) {
    return;
  }
  // With PA_STREAM_DONT_MOVE a vanished device fails the stream instead of moving it.
  state->error_reported = true;
  state->playing = false;
  if (state->on_error) state->on_error(stream_failure(pa_context_errno(state->pulse->context())));
}

void on_readable(pa_stream* stream, std::size_t, void* userdata) {
  auto* state = static_cast<StreamState*>(userdata);
  while (pa_stream_readable_size(stream) > 0) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
    if (data != nullptr && state->playing) {
      const std::size_t whole = bytes - bytes % state->sample_bytes;
      if (reinterpret_cast<std::uintptr_t>(data) % state->sample_bytes == 0) {
        state->on_input(InputBuffer{state->format, data, whole / state->sample_bytes});
      } else {
        // Misaligned fragment: hand it over through the aligned scratch buffer.
        for (std::size_t done = 0; done < whole;) {
          const std::size_t chunk = std::min(whole - done, state->scratch.size());
          std::memcpy(state->scratch.data(), static_cast<const std::byte*>(data) + done, chunk);
          state->on_input(InputBuffer{state->format, state->scratch.data(), chunk / state->sample_bytes});
          done += chunk;
        }
      }
    }
    pa_stream_drop(stream);  // also for holes (data == nullptr)
  }
}

// Fills `bytes` of a write request: the device callback's samples once playing,
// silence before (zero in both F32 and I16, and the ring stays untouched).
void fill(StreamState& state, void* data, std::size_t bytes) {
  if (state.playing) {
    state.on_output(OutputBuffer{state.format, data, bytes / state.sample_bytes});
  } else {
    std::memset(data, 0, bytes);
  }
}

void on_writable(pa_stream* stream, std::size_t bytes, void* userdata) {
  auto* state = static_cast<StreamState*>(userdata);
  while (bytes >= state->frame_bytes) {
    // The callback fills the client library's own memory block where it offers one
    // (one copy less); otherwise the scratch buffer, copied by the write.
    void* data = nullptr;
    std::size_t offered = bytes;
    if (pa_stream_begin_write(stream, &data, &offered) == 0 && data != nullptr) {
      std::size_t chunk = std::min(offered, bytes);
      chunk -= chunk % state->frame_bytes;
      if (chunk > 0 && reinterpret_cast<std::uintptr_t>(data) % state->sample_bytes == 0) {
        fill(*state, data, chunk);
        if (pa_stream_write(stream, data, chunk, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
        bytes -= chunk;
        continue;
      }
      pa_stream_cancel_write(stream);
    }
    std::size_t chunk = std::min(bytes, state->scratch.size());
    chunk -= chunk % state->frame_bytes;
    fill(*state, state->scratch.data(), chunk);
    if (pa_stream_write(stream, state->scratch.data(), chunk, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
    bytes -= chunk;
  }
}

struct CorkResult {
  PulseContext* pulse;
  int success = 0;
};
void on_cork(pa_stream*, int success, void* userdata) {
  auto* result = static_cast<CorkResult*>(userdata);
  result->success = success;
  result->pulse->signal();
}

class PulseStream final : public AudioStream {
 public:
  PulseStream(PulseStreamOwner stream, std::unique_ptr<StreamState> state)
      : state_(std::move(state)), stream_(std::move(stream)) {}

  Status play() override {
    PulseContext& pulse = stream_.pulse();
    auto guard = pulse.lock();
    if (pa_stream_get_state(stream_.get()) != PA_STREAM_READY) {
      return std::unexpected(stream_failure(pa_context_errno(pulse.context())));
    }
    state_->playing = true;
    CorkResult result{&pulse};
    auto done = pulse.wait_for(pa_stream_cork(stream_.get(), 0, on_cork, &result));
    if (!done || !result.success) {
      state_->playing = false;
      if (pulse.stalled()) return std::unexpected(server_stalled_error());
      return std::unexpected(stream_failure(pa_context_errno(pulse.context())));
    }
    return {};
  }

 private:
  // Declared first, released last: the stream's callbacks point into it until the
  // owner has cleared them.
  std::unique_ptr<StreamState> state_;
  PulseStreamOwner stream_;
};

class PulseDevice final : public Device {
 public:
  PulseDevice(std::shared_ptr<PulseContext> pulse, PulseDeviceInfo info, bool is_source)
      : pulse_(std::move(pulse)), info_(std::move(info)), is_source_(is_source) {}

  bool supports_input() const override { return is_source_; }
  bool supports_output() const override { return !is_source_; }

  Result<std::string> name() const override {
    if (info_.description.empty()) return fail(backend_error("the device has no description").message);
    return info_.description;
  }

  Result<StreamConfig> default_input_config() const override {
    if (!is_source_) return fail(kStreamTypeNotSupported);
    return own_config();
  }
  Result<StreamConfig> default_output_config() const override {
    if (is_source_) return fail(kStreamTypeNotSupported);
    return own_config();
  }

  Result<std::unique_ptr<AudioStream>> build_input_stream(const StreamConfig& config, InputCallback on_data,
                                                          ErrorCallback on_error) override {
    if (!is_source_) return fail(kStreamTypeNotSupported);
    auto state = std::make_unique<StreamState>();
    state->on_input = std::move(on_data);
    state->on_error = std::move(on_error);
    return build(config, std::move(state));
  }
  Result<std::unique_ptr<AudioStream>> build_output_stream(const StreamConfig& config, OutputCallback on_data,
                                                           ErrorCallback on_error) override {
    if (is_source_) return fail(kStreamTypeNotSupported);
    auto state = std::make_unique<StreamState>();
    state->on_output = std::move(on_data);
    state->on_error = std::move(on_error);
    return build(config, std::move(state));
  }

 private:
  Result<StreamConfig> own_config() const {
    const pa_sample_spec& spec = info_.sample_spec;
    const auto format = sample_format_of(spec.format);
    if (!format || spec.channels == 0) return fail(kStreamTypeNotSupported);
    return StreamConfig{spec.channels, kStreamRate, *format};
  }

  Result<std::unique_ptr<AudioStream>> build(const StreamConfig& config, std::unique_ptr<StreamState> state) {
    const auto wire = wire_format(config.format);
    if (!wire || config.channels == 0 || config.channels > PA_CHANNELS_MAX) {
      return fail(kStreamConfigNotSupported);
    }
    pa_sample_spec spec{*wire, config.sample_rate, static_cast<uint8_t>(config.channels)};
    if (!pa_sample_spec_valid(&spec)) return fail(kStreamConfigNotSupported);
    pa_channel_map map = info_.channel_map;
    if (map.channels != spec.channels) pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);

    state->pulse = pulse_.get();
    state->format = config.format;
    state->sample_bytes = pa_sample_size(&spec);
    state->frame_bytes = pa_frame_size(&spec);
    state->scratch.resize(kScratchBytes - kScratchBytes % state->frame_bytes);

    auto bytes = [&](pa_usec_t usec) { return static_cast<uint32_t>(pa_usec_to_bytes(usec, &spec)); };
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = bytes(kPlaybackBuffer);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = bytes(kPlaybackRequest);
    attr.fragsize = bytes(kFragment);
    // Nothing reads the stream's timing, so no timing updates (each one a round
    // trip and a wake-up of the client library's thread).
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE | PA_STREAM_START_CORKED);

    auto guard = pulse_->lock();
    pa_context* context = pulse_->context();
    pa_stream* raw_stream = pa_stream_new(context, is_source_ ? "Plimo input" : "Plimo output", &spec, &map);
    if (raw_stream == nullptr) return std::unexpected(stream_failure(pa_context_errno(context)));
    // From here on every failure leaves through the owner's teardown.
    PulseStreamOwner owner(pulse_, raw_stream);
    pa_stream* stream = owner.get();
    StreamState* raw = state.get();
    pa_stream_set_state_callback(stream, on_stream_state, raw);
    const int connected =
        is_source_ ? (pa_stream_set_read_callback(stream, on_readable, raw),
                      pa_stream_connect_record(stream, info_.name.c_str(), &attr, flags))
                   : (pa_stream_set_write_callback(stream, on_writable, raw),
                      pa_stream_connect_playback(stream, info_.name.c_str(), &attr, flags, nullptr, nullptr));
    if (connected != 0) return std::unexpected(stream_failure(pa_context_errno(context)));
    auto settled = pulse_->wait_until([stream] { return pa_stream_get_state(stream) != PA_STREAM_CREATING; });
    if (!settled) return std::unexpected(settled.error());
    if (pa_stream_get_state(stream) != PA_STREAM_READY) {
      return std::unexpected(stream_failure(pa_context_errno(context)));
    }
    raw->built = true;
    return std::make_unique<PulseStream>(std::move(owner), std::move(state));
  }

  std::shared_ptr<PulseContext> pulse_;
  PulseDeviceInfo info_;
  bool is_source_;
};

}  // namespace

std::optional<SampleFormat> sample_format_of(pa_sample_format_t format) {
  switch (format) {
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE: return SampleFormat::F32;
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE: return SampleFormat::I16;
    case PA_SAMPLE_U8: return SampleFormat::U8;
    // 8-bit companded samples of signed values: the nearest refused name is I8.
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW: return SampleFormat::I8;
    // The refused names have no 24-bit one; 24-bit samples (packed or in 32 bits)
    // are signed integers wider than 16 bits, so they go under I32 with S32.
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE: return SampleFormat::I32;
    default: return std::nullopt;
  }
}

Result<std::vector<std::shared_ptr<Device>>> PulseHost::devices() {
  auto pulse = PulseContext::shared();
  if (!pulse) return std::unexpected(pulse.error());
  auto sources = (*pulse)->sources();
  if (!sources) return std::unexpected(sources.error());
  // Real inputs before the monitors of output devices: whoever takes the first
  // input as the microphone must not record the speakers (and play a call's audio
  // back into it). Each keeps the server's order within its group.
  std::stable_partition(sources->begin(), sources->end(),
                        [](const PulseDeviceInfo& info) { return info.monitor_of_sink == PA_INVALID_INDEX; });
  auto sinks = (*pulse)->sinks();
  if (!sinks) return std::unexpected(sinks.error());
  std::vector<std::shared_ptr<Device>> devices;
  devices.reserve(sources->size() + sinks->size());
  for (auto& info : *sources) devices.push_back(std::make_shared<PulseDevice>(*pulse, std::move(info), true));
  for (auto& info : *sinks) devices.push_back(std::make_shared<PulseDevice>(*pulse, std::move(info), false));
  return devices;
}

}  // namespace plimo::devices
