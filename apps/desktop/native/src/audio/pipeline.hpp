#pragma once
// The engine object the commands drive. It owns no audio: it keeps the current
// run's controls (the two flags, the next recording, the selected effect name) and
// the status handle, and starts the audio thread, which does all the audio work.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "audio/dsp/recorder.hpp"
#include "audio/one_shot_signal.hpp"
#include "audio/state.hpp"
#include "common/error.hpp"
#include "common/poisonable_mutex.hpp"

namespace plimo::audio {

// Set once the audio thread has written a recording's final header and closed the
// file. The upload waits on it so that it never reads a file whose header is still
// the zero placeholder.
class RecordingDone {
 public:
  void set() { closed_.set(); }
  void wait() { closed_.wait(); }
  bool wait_for(std::chrono::milliseconds limit) { return closed_.wait_for(limit); }
  bool is_set() const { return closed_.is_set(); }

  // Marked by stop_recording: the audio thread closes this recording at its next
  // batch even when a new recording has been requested in the meantime.
  void request_stop() { stop_requested_.store(true); }
  bool stop_requested() const { return stop_requested_.load(); }

 private:
  std::atomic<bool> stop_requested_{false};
  OneShotSignal closed_;
};

// What start_recording stores for the audio thread: the file it has created.
struct PendingRecording {
  std::filesystem::path path;
  std::optional<WavWriter> writer;  // until the audio thread takes it
  std::shared_ptr<RecordingDone> done = std::make_shared<RecordingDone>();
  bool opened = false;  // the audio thread has taken the file (under the path mutex)

  // A recording the audio thread never took: its file gets the final header (no
  // samples) and its waiter is released.
  void finish_untaken() {
    if (writer) (void)std::move(*writer).finalize();  // the file is closed even when this fails
    writer.reset();
    done->set();
  }
};

struct StoppedRecording {
  std::filesystem::path path;
  std::shared_ptr<RecordingDone> done;
};

using RecordingSlot = PoisonableMutex<std::optional<PendingRecording>>;
using EffectSlot = PoisonableMutex<std::string>;

// The controls of one engine run, shared by the pipeline and that run's audio
// thread. Every start makes a new one, so a thread that is still ending can never
// touch the flags of a newer run.
struct RunControl {
  explicit RunControl(SharedState status, std::string effect = "none")
      : voice_effect(std::move(effect)), state(std::move(status)) {}

  std::atomic<bool> running{false};
  std::atomic<bool> recording{false};
  RecordingSlot recording_path;
  EffectSlot voice_effect;
  // The thread writes here only what it alone learns: that it failed, or that a
  // recording's write failed.
  SharedState state;
  OneShotSignal thread_ended;
};

struct AudioThreadInputs;
// Starts the audio thread, detached; throws std::system_error when the system refuses.
using ThreadLauncher = void (*)(AudioThreadInputs&& inputs);

class AudioPipeline {
 public:
  // How long start waits for the previous run's thread, and shutdown for this one's.
  static constexpr std::chrono::milliseconds kThreadEndLimit{10000};

  explicit AudioPipeline(SharedState state);
  // Drives a run whose audio thread the caller plays (tests).
  AudioPipeline(SharedState state, std::shared_ptr<RunControl> run);

  // Blocks until the audio thread has opened the devices (or failed to).
  Status start(const std::string& input, const std::string& output, const std::optional<std::string>& system,
               bool noise_suppression, const std::optional<std::string>& voice_effect);
  void set_voice_effect(const std::string& name);
  // Creates the recording's file at once, so that a file that cannot be made is
  // answered with the system's error.
  Status start_recording();
  Result<std::optional<StoppedRecording>> stop_recording();
  // Clears `running`, then `recording`, then the status's two flags. The audio
  // thread ends by itself at its next batch, finalising an open recording.
  void stop();
  // stop(), then waits up to `limit` for the audio thread to have ended; false when
  // it has not.
  bool stop_and_wait(std::chrono::milliseconds limit);

  // Tests shorten the wait for the previous run's thread, and refuse threads.
  void set_thread_end_limit(std::chrono::milliseconds limit) { thread_end_limit_ = limit; }
  void set_thread_launcher(ThreadLauncher launcher) { launch_thread_ = launcher; }

  bool is_running() const { return run_->running.load(); }
  bool is_recording() const { return run_->recording.load(); }
  // The audio thread has taken the requested recording's file and writes to it.
  bool recording_taken() const;
  const SharedState& state() const { return state_; }

 private:
  SharedState state_;
  std::shared_ptr<RunControl> run_;
  std::chrono::milliseconds thread_end_limit_ = kThreadEndLimit;
  ThreadLauncher launch_thread_ = nullptr;  // a plain detached std::thread
  // Every recording name this process has given out: never given out again, so no
  // file receives two recordings and no upload reads another recording's file.
  std::set<std::filesystem::path> names_given_;

  Result<PendingRecording> create_recording_file(const std::filesystem::path& folder, const std::string& stem);
};

// A time limit as the user reads it: "10 s", or "200 ms" when not whole seconds.
std::string describe_limit(std::chrono::milliseconds limit);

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
