#pragma once
// The bodies of the engine and recording commands. Each pipeline command holds the
// pipeline mutex for its whole body and refuses to work on a poisoned one.
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/device_streams.hpp"
#include "audio/pipeline.hpp"
#include "audio/state.hpp"
#include "common/error.hpp"
#include "common/poisonable_mutex.hpp"
#include "framework/app.hpp"
#include "upload/upload.hpp"

namespace plimo {

// The one pipeline of the process, as start-up registers it.
using PipelineMutex = PoisonableMutex<audio::AudioPipeline>;

namespace audio_commands {

// {"id":..,"name":..,"is_input":..,"is_output":..} in this order.
nlohmann::ordered_json device_json(const audio::AudioDevice& device);

nlohmann::ordered_json get_status(const audio::SharedState& state);
Result<nlohmann::ordered_json> list_devices();
Status start_pipeline(const std::string& input_device, const std::string& output_device,
                      const std::optional<std::string>& system_input_device, bool noise_suppression,
                      const std::optional<std::string>& voice_effect, PipelineMutex& pipeline);
Status stop_pipeline(PipelineMutex& pipeline);
Status set_voice_effect(const std::string& effect, PipelineMutex& pipeline);

// Starts a recording (answers none) or stops the one under way, starts its upload
// and answers its path as text (invalid UTF-8 replaced by U+FFFD).
Result<std::optional<std::string>> toggle_recording(PipelineMutex& pipeline, framework::AppHandlePtr app);

// How long an upload waits for the audio thread to finish the recording's file.
inline constexpr std::chrono::milliseconds kFinalHeaderLimit{10000};

// Waits up to `limit` for the recording's final header; an error after that.
upload::WaitForFile wait_for_final_header(std::shared_ptr<audio::RecordingDone> done, std::chrono::milliseconds limit);

// Creates the recordings folder when missing and opens it with `xdg-open`.
Status open_recordings_folder();

}  // namespace audio_commands
}  // namespace plimo
