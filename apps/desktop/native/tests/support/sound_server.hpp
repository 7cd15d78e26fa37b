#pragma once
// A private PulseAudio server for tests that need real devices. Each test process
// gets its own server in a fresh temp folder (so ctest -j may run many at once),
// started by scripts/sound-server.sh; this process is pointed at it through
// PULSE_SERVER and friends, and HOME/XDG_* are pointed into the folder as well.
//
// In a test file, at namespace scope:   PLIMO_PRIVATE_SOUND_SERVER();
// then use plimo::testing::sound_server() inside the tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/error.hpp"

namespace plimo::testing {

class SoundServer {
 public:
  // Starts the server and exports its environment into this process; without the
  // test devices it starts with no device at all.
  static Result<std::unique_ptr<SoundServer>> start(bool test_devices = true);
  ~SoundServer();  // stops the server and removes its folder
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

  // Runs `pactl ARGS` against this server: its standard output, or an error with
  // everything it printed.
  Result<std::string> pactl(const std::string& args) const;
  // Unloads the module that created the sink `sink_name` (the device "unplugged").
  Status unload_sink_module(const std::string& sink_name) const;
  // Loads a null sink as the script does (48000 Hz, norewinds), by default float32.
  Status load_null_sink(const std::string& sink_name, const std::string& description, int channels,
                        const std::string& format = "float32le") const;

 private:
  explicit SoundServer(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path dir_;
};

// The server of this test process; started by the environment below.
SoundServer& sound_server();

class SoundServerEnvironment : public ::testing::Environment {
 public:
  explicit SoundServerEnvironment(bool test_devices = true) : test_devices_(test_devices) {}
  void SetUp() override;
  void TearDown() override;

 private:
  bool test_devices_;
};

}  // namespace plimo::testing

#define PLIMO_PRIVATE_SOUND_SERVER()                                             \
  [[maybe_unused]] static ::testing::Environment* const plimo_sound_server_env = \
      ::testing::AddGlobalTestEnvironment(new ::plimo::testing::SoundServerEnvironment)
