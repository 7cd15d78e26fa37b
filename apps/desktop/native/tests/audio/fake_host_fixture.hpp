#pragma once
// Installs a fresh fake audio host as the default host for one test.
#include <gtest/gtest.h>

#include "audio/device_streams.hpp"
#include "support/fake_audio_host.hpp"

namespace plimo::testing {

inline constexpr platform::StreamConfig kStereoF32{2, 48000, platform::SampleFormat::F32};

class FakeHostTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::set_default_host(host_); }
  void TearDown() override { platform::set_default_host(nullptr); }

  std::shared_ptr<platform::FakeDevice> add(std::shared_ptr<platform::FakeDevice> device) {
    host_->add(device);
    return device;
  }

  std::shared_ptr<platform::FakeAudioHost> host_ = std::make_shared<platform::FakeAudioHost>();
};

}  // namespace plimo::testing
