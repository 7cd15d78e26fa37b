#include "audio/pipeline.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <system_error>
#include <thread>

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
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// True when every code point of the UTF-8 text is white space, so trimming
// both ends leaves nothing. Bytes that are not valid UTF-8 count as content.
bool is_blank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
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

bool name_taken(const std::filesystem::path& path, const std::optional<PendingRecording>& pending) {
  if (pending && pending->path == path) return true;
  std::error_code ec;
  // symlink_status: a dangling link is taken too, as creating through it would write elsewhere.
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

// The time-stamped name, or with "-2", "-3", ... when a recording of the same
// second exists already, so that a new recording never empties an older one.
std::filesystem::path free_recording_path(const std::filesystem::path& folder, const std::string& stem,
                                          const std::optional<PendingRecording>& pending) {
  std::filesystem::path path = folder / (stem + ".wav");
  for (int n = 2; name_taken(path, pending); ++n) path = folder / (stem + "-" + std::to_string(n) + ".wav");
  return path;
}

}  // namespace

void RecordingDone::set() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  changed_.notify_all();
}

void RecordingDone::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return done_; });
}

bool RecordingDone::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return done_; });
}

bool RecordingDone::is_set() {
  std::lock_guard lock(mutex_);
  return done_;
}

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

Result<std::filesystem::path> recordings_dir() {
  auto home = platform::home_folder();
  if (!home) return fail("could not find home directory");
  return *home / "PlimoRecordings";
}

std::optional<std::string> choose_remote_source(const std::string& input, const std::string& output,
                                                const std::optional<std::string>& system) {
  if (!system || is_blank(*system)) return std::nullopt;
  if (*system == output || *system == input) return std::nullopt;
  return system;
}

AudioPipeline::AudioPipeline(SharedState state)
    : running(std::make_shared<std::atomic<bool>>(false)),
      recording(std::make_shared<std::atomic<bool>>(false)),
      state(std::move(state)),
      recording_path_(std::make_shared<PoisonableMutex<std::optional<PendingRecording>>>()),
      voice_effect_(std::make_shared<PoisonableMutex<std::string>>("none")) {}

Status AudioPipeline::start(const std::string& input, const std::string& output,
                            const std::optional<std::string>& system, bool noise_suppression,
                            const std::optional<std::string>& voice_effect) {
  // Never two audio threads at once: once `running` is clear the previous run's
  // thread ends within one batch. Waiting before the swap also keeps a failing
  // thread's own `running = false` from clearing this run's flag.
  if (!running->load() && previous_thread_ended_) previous_thread_ended_->wait();

  bool expected = false;
  if (!running->compare_exchange_strong(expected, true)) return fail("pipeline already running");

  set_voice_effect(voice_effect.value_or("none"));
  state.set_running(true);
  state.set_input(input);
  state.set_output(output);
  state.set_noise_suppression(noise_suppression);

  auto [microphone_producer, microphone_consumer] = platform::make_sample_ring(kRingCapacity);
  auto [remote_producer, remote_consumer] = platform::make_sample_ring(kRingCapacity);
  auto [output_producer, output_consumer] = platform::make_sample_ring(kRingCapacity);

  auto [sender, channel] = StartChannel::create();
  auto ended = std::make_shared<RecordingDone>();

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
      .controls = {running, recording, recording_path_, voice_effect_},
      .noise_suppression = noise_suppression,
      .ended = ended,
  };
  std::thread(run_audio_thread, std::move(inputs)).detach();
  previous_thread_ended_ = ended;

  auto report = channel->receive();
  if (report && *report) return {};

  running->store(false);
  state.set_running(false);
  if (!report) return fail("audio thread init failed: " + report.error().display());
  return std::unexpected(std::move(report->error()));
}

void AudioPipeline::set_voice_effect(const std::string& name) {
  {
    auto guard = voice_effect_->lock();
    if (!guard.poisoned()) *guard = name;
  }
  state.set_voice_effect(name);
}

Status AudioPipeline::start_recording() {
  if (!running->load()) return fail("start the pipeline before recording");
  auto folder = recordings_dir();
  if (!folder) return std::unexpected(folder.error());
  // mkdir's own error: a file in the folder's place is "File exists".
  if (auto created = create_folder_with_parents(*folder); !created) return created;
  const std::string stem = recording_file_stem();

  std::filesystem::path path;
  {
    auto guard = recording_path_->lock();
    if (guard.poisoned()) return fail(kPoisonedLock);
    path = free_recording_path(*folder, stem, *guard);
    *guard = PendingRecording{.path = path};
  }
  recording->store(true);
  state.set_recording(true);
  log::info(kTarget, "recording to {}", path.string());
  return {};
}

Result<std::optional<StoppedRecording>> AudioPipeline::stop_recording() {
  recording->store(false);
  state.set_recording(false);
  std::optional<PendingRecording> taken;
  {
    auto guard = recording_path_->lock();
    if (guard.poisoned()) return fail(kPoisonedLock);
    taken = std::exchange(*guard, std::nullopt);
  }
  if (!taken) return std::optional<StoppedRecording>{};
  // Without its path the audio thread can no longer open the file; if it has
  // not yet, nothing will ever be written there.
  if (!taken->opened) {
    taken->done->set();
  } else {
    taken->done->request_stop();
  }
  return std::optional<StoppedRecording>(StoppedRecording{std::move(taken->path), std::move(taken->done)});
}

}  // namespace plimo::audio
