#pragma once
// The remote-caller source: the other party of a call, taken from the system's own
// audio output (screen capture) or from a second input device, delivered as mono
// floats into the remote ring.
#include <atomic>
#include <memory>
#include <string>
#include <variant>

#include "audio/device_streams.hpp"
#include "common/error.hpp"
#include "common/poisonable_mutex.hpp"
#include "common/sample_ring.hpp"
#include "devices/screen_capture.hpp"

namespace plimo::audio {

// Mixes each captured audio buffer to mono and pushes it into the remote ring.
// Runs on the capture backend's thread; allocates nothing and never waits for the
// audio thread (a full ring drops samples).
class AudioOutputHandler final : public devices::StreamOutput {
 public:
  AudioOutputHandler(std::shared_ptr<PoisonableMutex<RingProducer>> producer,
                     std::shared_ptr<std::atomic<bool>> active);

  void did_output_sample_buffer(const devices::SampleBuffer& buffer, devices::StreamOutputType type) override;

  std::shared_ptr<PoisonableMutex<RingProducer>> producer;
  std::shared_ptr<std::atomic<bool>> active;  // shared with the capture session
};

// A running system-audio capture. Releasing it stops the capture; from then on the
// handler ignores whatever the backend still delivers.
class SCKCaptureSession {
 public:
  using StreamHandle = std::shared_ptr<PoisonableMutex<std::unique_ptr<devices::Stream>>>;

  SCKCaptureSession(StreamHandle stream, std::shared_ptr<std::atomic<bool>> active);
  SCKCaptureSession(SCKCaptureSession&& other) noexcept = default;
  SCKCaptureSession& operator=(SCKCaptureSession&& other) noexcept;
  SCKCaptureSession(const SCKCaptureSession&) = delete;
  SCKCaptureSession& operator=(const SCKCaptureSession&) = delete;
  ~SCKCaptureSession();

  StreamHandle stream;
  std::shared_ptr<std::atomic<bool>> active;

 private:
  void release() noexcept;
};

// What the audio thread holds while a remote-caller source is open.
class SystemAudioStream {
 public:
  using Device = DeviceStream;
  using ScreenCapture = SCKCaptureSession;

  explicit SystemAudioStream(Device device) : source_(std::move(device)) {}
  explicit SystemAudioStream(ScreenCapture capture) : source_(std::move(capture)) {}

  bool is_device() const { return std::holds_alternative<Device>(source_); }
  bool is_screen_capture() const { return std::holds_alternative<ScreenCapture>(source_); }

 private:
  std::variant<Device, ScreenCapture> source_;
};

// Opens the remote-caller source named by `name` (never blank here). The producer is
// taken over in every case; on failure it is released.
Result<SystemAudioStream> open_system_audio_stream(const std::string& name, RingProducer producer);

}  // namespace plimo::audio
