#pragma once
// A screen-capture backend for tests: content with a chosen number of displays (or
// an error), streams whose start or stop can be made to fail, and a record of what
// the capture asked for. Tests feed crafted buffers to the registered handler.
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "devices/screen_capture.hpp"

namespace plimo::testing {

// What one created stream saw; outlives the stream so tests can look afterwards.
struct FakeStreamRecord {
  devices::ContentFilter filter;
  devices::StreamConfiguration configuration;
  std::vector<std::pair<std::weak_ptr<devices::StreamOutput>, devices::StreamOutputType>> outputs;
  int start_calls = 0;
  int stop_calls = 0;
  bool alive = true;
};

class FakeStream final : public devices::Stream {
 public:
  FakeStream(std::shared_ptr<FakeStreamRecord> record, std::optional<Error> start_error,
             std::optional<Error> stop_error)
      : record_(std::move(record)), start_error_(std::move(start_error)), stop_error_(std::move(stop_error)) {}
  ~FakeStream() override { record_->alive = false; }

  Status add_stream_output(std::shared_ptr<devices::StreamOutput> output, devices::StreamOutputType type) override {
    record_->outputs.emplace_back(output, type);
    outputs_.push_back(std::move(output));
    return {};
  }
  Status start_capture() override {
    ++record_->start_calls;
    if (start_error_) return std::unexpected(*start_error_);
    return {};
  }
  Status stop_capture() override {
    ++record_->stop_calls;
    if (stop_error_) return std::unexpected(*stop_error_);
    return {};
  }

 private:
  std::shared_ptr<FakeStreamRecord> record_;
  std::optional<Error> start_error_;
  std::optional<Error> stop_error_;
  std::vector<std::shared_ptr<devices::StreamOutput>> outputs_;  // kept alive as a stream does
};

class FakeScreenCapture final : public devices::ScreenCaptureBackend {
 public:
  // Settings, read at each call.
  std::optional<Error> content_error;
  int display_count = 1;
  std::optional<Error> start_error;
  std::optional<Error> stop_error;

  int content_calls = 0;
  std::vector<std::shared_ptr<FakeStreamRecord>> streams;

  Result<devices::ShareableContent> get_shareable_content() override {
    ++content_calls;
    if (content_error) return std::unexpected(*content_error);
    devices::ShareableContent content;
    for (int i = 0; i < display_count; ++i) {
      content.displays.push_back({static_cast<std::uint32_t>(i + 1), "display " + std::to_string(i + 1)});
    }
    return content;
  }

  std::unique_ptr<devices::Stream> create_stream(const devices::ContentFilter& filter,
                                                 const devices::StreamConfiguration& configuration) override {
    auto record = std::make_shared<FakeStreamRecord>();
    record->filter = filter;
    record->configuration = configuration;
    streams.push_back(record);
    return std::make_unique<FakeStream>(std::move(record), start_error, stop_error);
  }

  // The handler the last stream registered for audio, while something keeps it alive.
  std::shared_ptr<devices::StreamOutput> audio_output() const {
    if (streams.empty()) return nullptr;
    for (const auto& [output, type] : streams.back()->outputs) {
      if (type == devices::StreamOutputType::Audio) return output.lock();
    }
    return nullptr;
  }
};

// Installs a fake backend for the lifetime of the fixture object.
class ScopedFakeScreenCapture {
 public:
  ScopedFakeScreenCapture() : fake(std::make_shared<FakeScreenCapture>()) { devices::set_screen_capture_backend(fake); }
  ~ScopedFakeScreenCapture() { devices::set_screen_capture_backend(nullptr); }
  ScopedFakeScreenCapture(const ScopedFakeScreenCapture&) = delete;
  ScopedFakeScreenCapture& operator=(const ScopedFakeScreenCapture&) = delete;

  std::shared_ptr<FakeScreenCapture> fake;
};

}  // namespace plimo::testing
