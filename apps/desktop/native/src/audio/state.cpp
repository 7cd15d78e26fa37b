/*
 * Builds the engine's start status, turns it into ordered JSON, and lets every SharedState copy
 * read and write one record behind a poisonable mutex. `get` copies the whole status out under the
 * lock even when the mutex is poisoned. Each setter goes through `write_unless_poisoned`, so once
 * an earlier holder has failed inside the lock, the record keeps its last values and later writes
 * are silently dropped.
 */
#include "audio/state.hpp"

#include <utility>

namespace plimo::audio {

AudioStatus AudioStatus::initial() {
  AudioStatus s;
  s.running = false;
  s.selected_input = std::nullopt;
  // The virtual output starts named while the input starts absent, so `to_json` gives a string for
  // one and null for the other.
  s.selected_virtual_output = "Plimo Microphone";
  s.noise_suppression_enabled = false;
  s.voice_effect = "none";
  s.recording_enabled = false;
  s.last_error = std::nullopt;
  return s;
}

namespace {
// An absent text becomes JSON null rather than an empty string, so the page can tell "nothing
// chosen" apart from "".
nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}
}  // namespace

nlohmann::ordered_json AudioStatus::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["running"] = running;
  j["selected_input"] = optional_text(selected_input);
  j["selected_virtual_output"] = optional_text(selected_virtual_output);
  j["noise_suppression_enabled"] = noise_suppression_enabled;
  j["voice_effect"] = voice_effect;
  j["recording_enabled"] = recording_enabled;
  j["last_error"] = optional_text(last_error);
  return j;
}

// `make_shared` is called once here, and copies of SharedState copy only the pointer, so they all
// lock the same mutex and see the same record.
SharedState::SharedState(AudioStatus initial)
    : record_(std::make_shared<PoisonableMutex<AudioStatus>>(std::move(initial))) {}

// A poisoned record is still read: the status is bookkeeping and never blocks an answer.
AudioStatus SharedState::get() const { return *record_->lock(); }

namespace {
// Writes through the lock unless an earlier holder failed inside it; then the value is dropped.
template <class Write>
void write_unless_poisoned(PoisonableMutex<AudioStatus>& record, Write&& write) {
  auto guard = record.lock();
  if (guard.poisoned()) return;
  write(*guard);
}
}  // namespace

void SharedState::set_running(bool value) {
  write_unless_poisoned(*record_, [&](AudioStatus& s) { s.running = value; });
}
void SharedState::set_recording(bool value) {
  write_unless_poisoned(*record_, [&](AudioStatus& s) { s.recording_enabled = value; });
}
void SharedState::set_input(std::string value) {
  write_unless_poisoned(*record_, [&](AudioStatus& s) { s.selected_input = std::move(value); });
}
void SharedState::set_output(std::string value) {
  write_unless_poisoned(*record_, [&](AudioStatus& s) { s.selected_virtual_output = std::move(value); });
}
void SharedState::set_noise_suppression(bool value) {
  write_unless_poisoned(*record_, [&](AudioStatus& s) { s.noise_suppression_enabled = value; });
}
void SharedState::set_voice_effect(std::string value) {
  write_unless_poisoned(*record_, [&](AudioStatus& s) { s.voice_effect = std::move(value); });
}

// Passing none clears the error; on a poisoned record the previously stored error stays visible to
// `get`.
void SharedState::set_last_error(std::optional<std::string> value) {
  write_unless_poisoned(*record_, [&](AudioStatus& s) { s.last_error = std::move(value); });
}

}  // namespace plimo::audio
