#include "audio/pipeline.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <system_error>
#include <thread>
#include <utility>

#include "audio/audio_thread.hpp"
#include "common/log.hpp"
#include "common/sample_ring.hpp"
#include "os/home_folder.hpp"

namespace plimo::audio {

namespace {

constexpr const char* kTarget = "plimo_desktop_lib::audio::pipeline";
constexpr std::size_t kRingCapacity = 65536;

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// True when every code point of the UTF-8 text is white space, so trimming
// both ends leaves nothing. Bytes that are not valid UTF-8 count as content.
bool is_blank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || i + length > text.size()) return false;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3F);
    }
    if (!is_unicode_white_space(c)) return false;
    i += length;
  }
  return true;
}

bool is_folder(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string recording_file_stem() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return std::string("plimo-recording-") + text;
}

// A recording that will not reach the audio thread after all: one it has not
// taken is finalised here (no samples), one it has is closed at its next batch.
void release(PendingRecording& pending) {
  if (pending.opened) {
    pending.done->request_stop();
    return;
  }
  pending.finish_untaken();
}

constexpr int kMaxNameTries = 100000;

}  // namespace

// mkdir -p: missing parents first; a folder that is already there (or that another
// process creates meanwhile) is no error. Modes are 0777 less the umask.
Status create_folder_with_parents(const std::filesystem::path& path) {
  if (path.empty() || is_folder(path)) return {};
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int error = errno;
  if (error == ENOENT && path.has_parent_path() && path.parent_path() != path) {
    if (auto parent = create_folder_with_parents(path.parent_path()); !parent) return parent;
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    error = errno;
  }
  if (is_folder(path)) return {};
  return fail_os(error);
}

std::string describe_limit(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

Result<std::filesystem::path> recordings_dir() {
  auto home = os::home_folder();
  if (!home) return fail("could not find home directory");
  return *home / "PlimoRecordings";
}

std::optional<std::string> choose_remote_source(const std::string& input, const std::string& output,
                                                const std::optional<std::string>& system) {
  if (!system || is_blank(*system)) return std::nullopt;
  if (*system == output || *system == input) return std::nullopt;
  return system;
}

AudioPipeline::AudioPipeline(SharedState state) : AudioPipeline(state, nullptr) {}

AudioPipeline::AudioPipeline(SharedState state, std::shared_ptr<RunControl> run)
    : state_(std::move(state)), run_(std::move(run)) {
  if (!run_) {
    // Before the first start: nothing runs, and no thread is left to wait for.
    run_ = std::make_shared<RunControl>(state_);
    run_->thread_ended.set();
  }
}

Status AudioPipeline::start(const std::string& input, const std::string& output,
                            const std::optional<std::string>& system, bool noise_suppression,
                            const std::optional<std::string>& voice_effect) {
  if (run_->running.load()) return fail("pipeline already running");
  // Never two audio threads at once: once `running` is clear the previous run's
  // thread ends within one batch. One that does not is reported, not waited for
  // with the window frozen.
  if (!run_->thread_ended.wait_for(thread_end_limit_)) {
    return fail("the previous audio run did not end within " + describe_limit(thread_end_limit_));
  }
  auto run = std::make_shared<RunControl>(state_);
  run->running.store(true);
  run_ = run;

  set_voice_effect(voice_effect.value_or("none"));
  state_.set_running(true);
  state_.set_input(input);
  state_.set_output(output);
  state_.set_noise_suppression(noise_suppression);
  state_.set_last_error(std::nullopt);

  auto [microphone_producer, microphone_consumer] = make_sample_ring(kRingCapacity);
  auto [remote_producer, remote_consumer] = make_sample_ring(kRingCapacity);
  auto [output_producer, output_consumer] = make_sample_ring(kRingCapacity);

  auto [sender, channel] = StartChannel::create();
  AudioThreadInputs inputs{
      .report = std::move(sender),
      .input = input,
      .output = output,
      .system = choose_remote_source(input, output, system),
      .microphone_producer = std::move(microphone_producer),
      .microphone_consumer = std::move(microphone_consumer),
      .remote_producer = std::move(remote_producer),
      .remote_consumer = std::move(remote_consumer),
      .output_producer = std::move(output_producer),
      .output_consumer = std::move(output_consumer),
      .run = run,
      .noise_suppression = noise_suppression,
  };
  try {
    if (launch_thread_) {
      launch_thread_(std::move(inputs));
    } else {
      std::thread(run_audio_thread, std::move(inputs)).detach();
    }
  } catch (const std::system_error& e) {
    // The system refused a thread: an answer, not an exception that would leave
    // the pipeline lock poisoned for the rest of the process.
    run->running.store(false);
    run->thread_ended.set();
    state_.set_running(false);
    return fail("failed to start the audio thread: " + os_error_text(e.code().value()));
  }

  auto report = channel->receive();
  if (report && *report) return {};

  run->running.store(false);
  state_.set_running(false);
  if (!report) return fail("audio thread init failed: " + report.error().display());
  return std::unexpected(std::move(report->error()));
}

void AudioPipeline::set_voice_effect(const std::string& name) {
  {
    auto guard = run_->voice_effect.lock();
    if (!guard.poisoned()) *guard = name;
  }
  state_.set_voice_effect(name);
}

Result<PendingRecording> AudioPipeline::create_recording_file(const std::filesystem::path& folder,
                                                              const std::string& stem) {
  for (int n = 1; n <= kMaxNameTries; ++n) {
    // The time-stamped name, or with "-2", "-3", ... when that name is taken, so
    // that a new recording never empties an older one.
    std::filesystem::path path = folder / (n == 1 ? stem + ".wav" : stem + "-" + std::to_string(n) + ".wav");
    if (names_given_.contains(path)) continue;
    auto created = WavWriter::create_new(path);
    if (!created) return std::unexpected(created.error());
    if (!*created) continue;  // a file of that name exists
    names_given_.insert(path);
    return PendingRecording{.path = std::move(path), .writer = std::move(*created)};
  }
  return fail("no free name for a new recording in " + folder.string());
}

Status AudioPipeline::start_recording() {
  if (!run_->running.load()) return fail("start the pipeline before recording");
  auto folder = recordings_dir();
  if (!folder) return std::unexpected(folder.error());
  // mkdir's own error: a file in the folder's place is "File exists".
  if (auto created = create_folder_with_parents(*folder); !created) return created;
  const std::string stem = recording_file_stem();

  std::filesystem::path path;
  {
    auto guard = run_->recording_path.lock();
    if (guard.poisoned()) return fail(kPoisonedLock);
    auto pending = create_recording_file(*folder, stem);
    if (!pending) return std::unexpected(pending.error());
    path = pending->path;
    if (*guard) release(**guard);
    *guard = std::move(*pending);
  }
  run_->recording.store(true);
  state_.set_recording(true);
  state_.set_last_error(std::nullopt);
  log::info(kTarget, "recording to {}", path.string());
  return {};
}

Result<std::optional<StoppedRecording>> AudioPipeline::stop_recording() {
  run_->recording.store(false);
  state_.set_recording(false);
  std::optional<PendingRecording> taken;
  {
    auto guard = run_->recording_path.lock();
    if (guard.poisoned()) return fail(kPoisonedLock);
    taken = std::exchange(*guard, std::nullopt);
  }
  if (!taken) return std::optional<StoppedRecording>{};
  release(*taken);
  return std::optional<StoppedRecording>(StoppedRecording{std::move(taken->path), std::move(taken->done)});
}

bool AudioPipeline::recording_taken() const {
  auto guard = run_->recording_path.lock();
  return !guard.poisoned() && guard->has_value() && (*guard)->opened;
}

void AudioPipeline::stop() {
  run_->running.store(false);
  run_->recording.store(false);
  state_.set_running(false);
  state_.set_recording(false);
}

bool AudioPipeline::stop_and_wait(std::chrono::milliseconds limit) {
  stop();
  return run_->thread_ended.wait_for(limit);
}

}  // namespace plimo::audio
