/*
 * Tests that AudioStatus serialises to compact JSON with seven keys in a fixed order, and how
 * SharedState behaves. Copies of a SharedState share one record, so a write through either copy is
 * seen by both. Once its mutex is poisoned by a throw while locked, every setter is ignored but
 * get still returns the last stored status.
 */
#include "audio/state.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace plimo::audio {
namespace {

TEST(AudioStatus, StartValuesSerialiseAsSevenOrderedKeysCompactly) {
  EXPECT_EQ(AudioStatus::initial().to_json().dump(),
            R"({"running":false,"selected_input":null,"selected_virtual_output":"Plimo Microphone",)"
            R"("noise_suppression_enabled":false,"voice_effect":"none","recording_enabled":false,"last_error":null})");
}

TEST(SharedState, CopiesShareOneRecordAndSettersStoreTextsVerbatim) {
  SharedState state(AudioStatus::initial());
  SharedState commands_copy = state;
  state.set_voice_effect("Deep");
  state.set_running(true);
  // The embedded quotes come out escaped in the JSON dump and unchanged in selected_input.
  state.set_input("USB Mic \"2\"");
  state.set_output("Plimo Microphone");
  state.set_noise_suppression(true);
  state.set_recording(true);

  EXPECT_EQ(commands_copy.get().to_json().dump(),
            R"({"running":true,"selected_input":"USB Mic \"2\"","selected_virtual_output":"Plimo Microphone",)"
            R"("noise_suppression_enabled":true,"voice_effect":"Deep","recording_enabled":true,"last_error":null})");

  // A stop keeps the names of the last run.
  commands_copy.set_running(false);
  commands_copy.set_recording(false);
  const auto after_stop = state.get();
  EXPECT_FALSE(after_stop.running);
  EXPECT_FALSE(after_stop.recording_enabled);
  EXPECT_EQ(after_stop.selected_input, "USB Mic \"2\"");
  EXPECT_EQ(after_stop.voice_effect, "Deep");
  EXPECT_FALSE(after_stop.last_error.has_value());
}

TEST(SharedState, PoisonedMutexDropsEveryWriteButStillAnswersGet) {
  SharedState state(AudioStatus::initial());
  state.set_input("Built-in Microphone");
  try {
    // Throwing while this guard is alive poisons the mutex, as the assertion after the catch
    // checks.
    auto guard = state.mutex().lock();
    throw std::runtime_error("failed while holding the status");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(state.mutex().is_poisoned());
  // This snapshot is taken after the poisoning; none of the setters below may change it, and the
  // input set before the throw must survive.
  const auto before = state.get().to_json().dump();

  state.set_running(true);
  state.set_recording(true);
  state.set_input("other");
  state.set_output("other");
  state.set_noise_suppression(true);
  state.set_voice_effect("robot");

  EXPECT_EQ(state.get().to_json().dump(), before);
  EXPECT_EQ(state.get().selected_input, "Built-in Microphone");
}

}  // namespace
}  // namespace plimo::audio
