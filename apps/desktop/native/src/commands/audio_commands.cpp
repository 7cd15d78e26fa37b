/*
 * Holds the bodies of the page's device, status, pipeline and recording commands. Every pipeline
 * command locks the shared PipelineMutex for its whole body and answers `kPoisonedLock` without
 * touching a poisoned pipeline. `toggle_recording` pairs the pipeline's stop with an upload task
 * that first waits on the recording's done signal. `open_recordings_folder` makes the folder
 * before asking `xdg-open` to show it.
 */
#include "commands/audio_commands.hpp"

#include <filesystem>

#include "common/utf8.hpp"
#include "os/process.hpp"
#include "upload/upload.hpp"

namespace plimo::audio_commands {
namespace {

// The Linux desktop's way to show a folder in the file manager.
constexpr const char* kFolderOpener = "xdg-open";

}  // namespace

// ordered_json keeps insertion order, so the keys always come out as id, name, is_input,
// is_output.
nlohmann::ordered_json device_json(const audio::AudioDevice& device) {
  nlohmann::ordered_json entry = nlohmann::ordered_json::object();
  entry["id"] = device.id;
  entry["name"] = device.name;
  entry["is_input"] = device.is_input;
  entry["is_output"] = device.is_output;
  return entry;
}

nlohmann::ordered_json get_status(const audio::SharedState& state) { return state.get().to_json(); }

// A listing failure is passed on unchanged; zero devices answers an empty array, not an error.
Result<nlohmann::ordered_json> list_devices() {
  auto devices = audio::list_devices();
  if (!devices) return std::unexpected(devices.error());
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& device : *devices) list.push_back(device_json(device));
  return list;
}

Status start_pipeline(const std::string& input_device, const std::string& output_device,
                      const std::optional<std::string>& system_input_device, bool noise_suppression,
                      const std::optional<std::string>& voice_effect, PipelineMutex& pipeline) {
  auto guard = pipeline.lock();
  if (guard.poisoned()) return fail(kPoisonedLock);
  // Held while start waits for the audio thread to open the devices.
  return guard->start(input_device, output_device, system_input_device, noise_suppression, voice_effect);
}

Status stop_pipeline(PipelineMutex& pipeline) {
  auto guard = pipeline.lock();
  if (guard.poisoned()) return fail(kPoisonedLock);
  guard->stop();
  return {};
}

Status set_voice_effect(const std::string& effect, PipelineMutex& pipeline) {
  auto guard = pipeline.lock();
  if (guard.poisoned()) return fail(kPoisonedLock);
  guard->set_voice_effect(effect);
  return {};
}

// The `is_recording` check and the start or stop that follows happen under one lock, so two quick
// toggles cannot both decide to start.
Result<std::optional<std::string>> toggle_recording(PipelineMutex& pipeline, framework::AppHandlePtr app) {
  auto guard = pipeline.lock();
  if (guard.poisoned()) return fail(kPoisonedLock);

  if (!guard->is_recording()) {
    if (auto started = guard->start_recording(); !started) return std::unexpected(started.error());
    return std::nullopt;
  }

  auto stopped = guard->stop_recording();
  if (!stopped) return std::unexpected(stopped.error());
  // A stop that had nothing to finish answers none and spawns no upload.
  if (!*stopped) return std::nullopt;

  // The path is turned into text before `app` is moved into the upload, and that same text is both
  // uploaded and returned to the page.
  std::string path = utf8::to_lossy((*stopped)->path.native());
  // The audio thread finalises the file only at its next batch; the upload waits for it.
  upload::spawn_upload_task(std::move(app), path, wait_for_final_header((*stopped)->done, kFinalHeaderLimit));
  return path;
}

upload::WaitForFile wait_for_final_header(std::shared_ptr<audio::RecordingDone> done, std::chrono::milliseconds limit) {
  return [done = std::move(done), limit]() -> Status {
    // A null done signal counts as already finished; otherwise the upload proceeds only if the
    // audio thread signals within `limit` (10000 ms for `kFinalHeaderLimit`).
    if (!done || done->wait_for(limit)) return {};
    return fail("the recording was not finished within " + audio::describe_limit(limit) + ", so it was not uploaded");
  };
}

Status open_recordings_folder() {
  auto folder = audio::recordings_dir();
  if (!folder) return std::unexpected(folder.error());
  // A creation failure is answered as is, and `xdg-open` is then never launched.
  if (auto created = audio::create_folder_with_parents(*folder); !created) return created;
  return os::spawn_detached(kFolderOpener, folder->native());
}

}  // namespace plimo::audio_commands
