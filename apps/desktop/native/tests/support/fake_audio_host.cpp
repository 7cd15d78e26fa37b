/*
 * Implements the scripted fake device and host. A device records every build, then registers the
 * new Stream as its single live stream. deliver_input, fill_output and fire_error reach that
 * stream's callbacks under the device mutex, and the Stream's destructor unregisters it. Because
 * those callbacks run while the device mutex is held, a callback that calls a locking device
 * method such as builds() would block on that same mutex. The host hands out copies of its device
 * list and counts each enumeration, failing from a scripted count on.
 */
#include "support/fake_audio_host.hpp"

namespace plimo::devices {

class FakeDevice::Stream final : public AudioStream {
 public:
  // The shared pointer keeps the device alive for as long as the stream exists, so the destructor
  // can still lock the device mutex.
  Stream(std::shared_ptr<FakeDevice> device, InputCallback on_input, OutputCallback on_output, ErrorCallback on_error)
      : device_(std::move(device)),
        on_input(std::move(on_input)),
        on_output(std::move(on_output)),
        on_error(std::move(on_error)) {}

  ~Stream() override {
    std::lock_guard guard(device_->mutex_);
    // When a later build has already replaced `live_`, this older stream leaves it alone. Only the
    // stream built last is unregistered.
    if (device_->live_ == this) device_->live_ = nullptr;
  }

  Status play() override {
    // A scripted start failure leaves `playing` false, so playing() reports a stream that never
    // started.
    if (device_->start_error_) return std::unexpected(*device_->start_error_);
    std::lock_guard guard(device_->mutex_);
    playing = true;
    return {};
  }

  std::shared_ptr<FakeDevice> device_;
  InputCallback on_input;
  OutputCallback on_output;
  ErrorCallback on_error;
  bool playing = false;
};

FakeDevice::FakeDevice(std::string name, StreamConfig config, bool input, bool output)
    : name_(std::move(name)), config_(config), input_(input), output_(output) {}

std::shared_ptr<FakeDevice> FakeDevice::input(std::string name, StreamConfig config) {
  // The constructor is private, so make_shared cannot reach it. Shared ownership is still needed
  // because build() calls shared_from_this().
  return std::shared_ptr<FakeDevice>(new FakeDevice(std::move(name), config, true, false));
}
std::shared_ptr<FakeDevice> FakeDevice::output(std::string name, StreamConfig config) {
  return std::shared_ptr<FakeDevice>(new FakeDevice(std::move(name), config, false, true));
}
std::shared_ptr<FakeDevice> FakeDevice::duplex(std::string name, StreamConfig config) {
  return std::shared_ptr<FakeDevice>(new FakeDevice(std::move(name), config, true, true));
}

FakeDevice& FakeDevice::fail_name(Error error) {
  name_error_ = std::move(error);
  return *this;
}
FakeDevice& FakeDevice::fail_config(Error error) {
  config_error_ = std::move(error);
  return *this;
}
FakeDevice& FakeDevice::fail_build(Error error) {
  build_error_ = std::move(error);
  return *this;
}
FakeDevice& FakeDevice::fail_start(Error error) {
  start_error_ = std::move(error);
  return *this;
}

Result<std::string> FakeDevice::name() const {
  if (name_error_) return std::unexpected(*name_error_);
  return name_;
}

Result<StreamConfig> FakeDevice::default_input_config() const {
  // The direction check comes first. An output-only device with a scripted config error therefore
  // reports kStreamTypeNotSupported.
  if (!input_) return fail(kStreamTypeNotSupported);
  if (config_error_) return std::unexpected(*config_error_);
  return config_;
}

Result<StreamConfig> FakeDevice::default_output_config() const {
  if (!output_) return fail(kStreamTypeNotSupported);
  if (config_error_) return std::unexpected(*config_error_);
  return config_;
}

Result<std::unique_ptr<AudioStream>> FakeDevice::build_input_stream(const StreamConfig& config, InputCallback on_data,
                                                                    ErrorCallback on_error) {
  if (!input_) return fail(kStreamTypeNotSupported);
  // An input stream is built with no output callback, so fill_output finds nothing to call and
  // returns false.
  return build(config, std::move(on_data), nullptr, std::move(on_error));
}

Result<std::unique_ptr<AudioStream>> FakeDevice::build_output_stream(const StreamConfig& config, OutputCallback on_data,
                                                                     ErrorCallback on_error) {
  if (!output_) return fail(kStreamTypeNotSupported);
  return build(config, nullptr, std::move(on_data), std::move(on_error));
}

Result<std::unique_ptr<AudioStream>> FakeDevice::build(const StreamConfig& config, InputCallback on_input,
                                                       OutputCallback on_output, ErrorCallback on_error) {
  std::lock_guard guard(mutex_);
  // The count and the configuration are recorded before the scripted failure. After fail_build,
  // one build gives builds() == 1, while has_stream() stays false.
  ++builds_;
  built_config_ = config;
  if (build_error_) return std::unexpected(*build_error_);
  auto stream =
      std::make_unique<Stream>(shared_from_this(), std::move(on_input), std::move(on_output), std::move(on_error));
  // A non-owning pointer: ownership of the stream passes to the caller.
  live_ = stream.get();
  return stream;
}

bool FakeDevice::has_stream() const {
  std::lock_guard guard(mutex_);
  return live_ != nullptr;
}

bool FakeDevice::playing() const {
  std::lock_guard guard(mutex_);
  return live_ != nullptr && live_->playing;
}

int FakeDevice::builds() const {
  std::lock_guard guard(mutex_);
  return builds_;
}

StreamConfig FakeDevice::built_config() const {
  std::lock_guard guard(mutex_);
  return built_config_;
}

bool FakeDevice::deliver_input(const InputBuffer& buffer) {
  std::lock_guard guard(mutex_);
  // A stream built for the other direction has an empty callback here, so the call reports false
  // instead of invoking it.
  if (live_ == nullptr || !live_->on_input) return false;
  live_->on_input(buffer);
  return true;
}

bool FakeDevice::fill_output(const OutputBuffer& buffer) {
  std::lock_guard guard(mutex_);
  if (live_ == nullptr || !live_->on_output) return false;
  live_->on_output(buffer);
  return true;
}

bool FakeDevice::fire_error(const Error& error) {
  std::lock_guard guard(mutex_);
  if (live_ == nullptr || !live_->on_error) return false;
  live_->on_error(error);
  return true;
}

FakeAudioHost& FakeAudioHost::add(std::shared_ptr<FakeDevice> device) {
  std::lock_guard guard(mutex_);
  devices_.push_back(std::move(device));
  return *this;
}

FakeAudioHost& FakeAudioHost::fail_enumeration_from(int n, Error error) {
  std::lock_guard guard(mutex_);
  // A later call replaces the earlier script, since only one failure is kept.
  failure_ = std::make_pair(n, std::move(error));
  return *this;
}

int FakeAudioHost::enumerations() const {
  std::lock_guard guard(mutex_);
  return enumerations_;
}

Result<std::vector<std::shared_ptr<Device>>> FakeAudioHost::devices() {
  std::lock_guard guard(mutex_);
  ++enumerations_;
  // The counter is raised before the comparison. With n = 2, the first call succeeds, and the
  // second and every later call fail.
  if (failure_ && enumerations_ >= failure_->first) return std::unexpected(failure_->second);
  // Gives a fresh vector of base-class pointers, so devices added afterwards do not appear in a
  // list already returned.
  return std::vector<std::shared_ptr<Device>>(devices_.begin(), devices_.end());
}

}  // namespace plimo::devices
