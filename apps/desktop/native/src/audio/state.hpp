#pragma once
// The engine status: the one record through which the rest of the system learns
// what the audio engine is doing. Bookkeeping only; the audio thread never reads it.
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

#include "common/poisonable_mutex.hpp"

namespace plimo::audio {

struct AudioStatus {
  bool running = false;
  std::optional<std::string> selected_input;
  std::optional<std::string> selected_virtual_output;
  bool noise_suppression_enabled = false;
  std::string voice_effect;
  bool recording_enabled = false;
  std::optional<std::string> last_error;

  // The start values written at start-up.
  static AudioStatus initial();
  // One object with the seven keys in declared order, null for absent texts.
  nlohmann::ordered_json to_json() const;
};

// Shared handle to one status behind the status mutex. Copies share the record.
// Setters that find the mutex poisoned drop their value; `get` always answers.
class SharedState {
 public:
  explicit SharedState(AudioStatus initial);

  AudioStatus get() const;
  void set_running(bool value);
  void set_recording(bool value);
  void set_input(std::string value);
  void set_output(std::string value);
  void set_noise_suppression(bool value);
  void set_voice_effect(std::string value);
  // What went wrong with the engine after it answered; none clears it.
  void set_last_error(std::optional<std::string> value);

  // The status mutex itself, for tests that poison it.
  PoisonableMutex<AudioStatus>& mutex() const { return *record_; }

 private:
  std::shared_ptr<PoisonableMutex<AudioStatus>> record_;
};

}  // namespace plimo::audio
