#pragma once
// Installs a fresh fake audio host as the default host for one test.
#include <gtest/gtest.h>

#include "audio/device_streams.hpp"
#include "support/fake_audio_host.hpp"

namespace plimo::testing {

inline constexpr devices::StreamConfig kStereoF32{2, 48000, devices::SampleFormat::F32};

class FakeHostTest : public ::testing::Test {
 protected:
  void SetUp() override { devices::set_default_host(host_); }
  void TearDown() override { devices::set_default_host(nullptr); }

  std::shared_ptr<devices::FakeDevice> add(std::shared_ptr<devices::FakeDevice> device) {
    host_->add(device);
    return device;
  }

  std::shared_ptr<devices::FakeAudioHost> host_ = std::make_shared<devices::FakeAudioHost>();
};

}  // namespace plimo::testing
