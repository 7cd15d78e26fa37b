#pragma once
// The engine object the commands drive. It owns no audio: it keeps the two shared
// flags, the status handle, the path of the next recording and the selected effect
// name, and starts the audio thread, which does all the audio work.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/state.hpp"
#include "common/error.hpp"
#include "common/poisonable_mutex.hpp"

namespace plimo::audio {

// Set once the audio thread has written a recording's final header and closed the
// file, or once it is certain the thread will never open it. The upload waits on it
// so that it never reads a file whose header is still the zero placeholder.
class RecordingDone {
 public:
  void set();
  void wait();
  bool wait_for(std::chrono::milliseconds timeout);
  bool is_set();

  // Marked by stop_recording: the audio thread closes this recording at its next
  // batch even when a new recording has been requested in the meantime.
  void request_stop() { stop_requested_.store(true); }
  bool stop_requested() const { return stop_requested_.load(); }

 private:
  std::atomic<bool> stop_requested_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
};

// What start_recording stores for the audio thread.
struct PendingRecording {
  std::filesystem::path path;
  std::shared_ptr<RecordingDone> done = std::make_shared<RecordingDone>();
  bool opened = false;  // the audio thread has created the file (under the path mutex)
};

struct StoppedRecording {
  std::filesystem::path path;
  std::shared_ptr<RecordingDone> done;
};

class AudioPipeline {
 public:
  explicit AudioPipeline(SharedState state);

  // Blocks until the audio thread has opened the devices (or failed to).
  Status start(const std::string& input, const std::string& output, const std::optional<std::string>& system,
               bool noise_suppression, const std::optional<std::string>& voice_effect);
  void set_voice_effect(const std::string& name);
  Status start_recording();
  Result<std::optional<StoppedRecording>> stop_recording();

  std::shared_ptr<std::atomic<bool>> running;
  std::shared_ptr<std::atomic<bool>> recording;
  SharedState state;

 private:
  std::shared_ptr<PoisonableMutex<std::optional<PendingRecording>>> recording_path_;
  std::shared_ptr<PoisonableMutex<std::string>> voice_effect_;
  // Ends when the previous run's audio thread has ended (see start).
  std::shared_ptr<RecordingDone> previous_thread_ended_;
};

// The home folder joined with "PlimoRecordings"; not created here.
Result<std::filesystem::path> recordings_dir();

// Creates the folder and every missing parent (modes 0777 less the umask); a folder
// that exists already is fine. Fails with the system's text for the failed mkdir.
Status create_folder_with_parents(const std::filesystem::path& path);

// The remote-caller source a run opens: none when `system` is absent, blank
// (Unicode white space) or names the output or the microphone; else verbatim.
std::optional<std::string> choose_remote_source(const std::string& input, const std::string& output,
                                                const std::optional<std::string>& system);

}  // namespace plimo::audio
