#pragma once
// An in-memory audio host for tests: scripted devices whose streams a test drives
// by hand (push a buffer into an input stream, pull a buffer from an output
// stream, fire the error callback).
#include <mutex>
#include <optional>
#include <vector>

#include "devices/audio_host.hpp"

namespace plimo::devices {

class FakeDevice final : public Device, public std::enable_shared_from_this<FakeDevice> {
 public:
  // A device of one direction whose default configuration is `config`.
  static std::shared_ptr<FakeDevice> input(std::string name, StreamConfig config);
  static std::shared_ptr<FakeDevice> output(std::string name, StreamConfig config);
  // Both directions, the same configuration for each.
  static std::shared_ptr<FakeDevice> duplex(std::string name, StreamConfig config);

  // Scripting; each returns the device for chaining.
  FakeDevice& fail_name(Error error);
  FakeDevice& fail_config(Error error);
  FakeDevice& fail_build(Error error);
  FakeDevice& fail_start(Error error);

  // Driving the stream built last, while it lives. Each returns false (or nothing)
  // when there is no live stream of that direction.
  bool has_stream() const;
  bool playing() const;
  int builds() const;
  StreamConfig built_config() const;  // the configuration of the last build
  template <class T>
  bool push_input(const std::vector<T>& samples);
  template <class T>
  std::optional<std::vector<T>> pull_output(std::size_t samples);
  bool fire_error(const Error& error);

  bool supports_input() const override { return input_; }
  bool supports_output() const override { return output_; }
  Result<std::string> name() const override;
  Result<StreamConfig> default_input_config() const override;
  Result<StreamConfig> default_output_config() const override;
  Result<std::unique_ptr<AudioStream>> build_input_stream(const StreamConfig& config, InputCallback on_data,
                                                          ErrorCallback on_error) override;
  Result<std::unique_ptr<AudioStream>> build_output_stream(const StreamConfig& config, OutputCallback on_data,
                                                           ErrorCallback on_error) override;

 private:
  class Stream;
  friend class Stream;
  FakeDevice(std::string name, StreamConfig config, bool input, bool output);
  Result<std::unique_ptr<AudioStream>> build(const StreamConfig& config, InputCallback on_input,
                                             OutputCallback on_output, ErrorCallback on_error);
  bool deliver_input(const InputBuffer& buffer);
  bool fill_output(const OutputBuffer& buffer);

  std::string name_;
  StreamConfig config_;
  bool input_;
  bool output_;
  std::optional<Error> name_error_, config_error_, build_error_, start_error_;

  mutable std::mutex mutex_;
  Stream* live_ = nullptr;
  int builds_ = 0;
  StreamConfig built_config_{};
};

class FakeAudioHost final : public AudioHost {
 public:
  FakeAudioHost& add(std::shared_ptr<FakeDevice> device);
  // Enumeration number `n` (counted from 1) and every later one fail with `error`.
  FakeAudioHost& fail_enumeration_from(int n, Error error);
  int enumerations() const;

  Result<std::vector<std::shared_ptr<Device>>> devices() override;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<FakeDevice>> devices_;
  int enumerations_ = 0;
  std::optional<std::pair<int, Error>> failure_;
};

template <class T>
bool FakeDevice::push_input(const std::vector<T>& samples) {
  return deliver_input(InputBuffer{config_.format, samples.data(), samples.size()});
}

template <class T>
std::optional<std::vector<T>> FakeDevice::pull_output(std::size_t samples) {
  std::vector<T> buffer(samples);
  if (!fill_output(OutputBuffer{config_.format, buffer.data(), buffer.size()})) return std::nullopt;
  return buffer;
}

}  // namespace plimo::devices
