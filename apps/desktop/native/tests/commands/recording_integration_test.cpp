// The engine and recording commands end to end: the real engine on a private sound
// server, driven through the dispatcher, uploading to a backend on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "command_harness.hpp"
#include "support/fake_backend.hpp"
#include "support/signal_io.hpp"
#include "support/small_disk.hpp"
#include "support/sound_server.hpp"
#include "support/temp_home.hpp"
#include "support/wav_file.hpp"

PLIMO_PRIVATE_SOUND_SERVER();

namespace plimo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Arguments for start_pipeline: sound is read from the monitor of the test feed and written to the
// virtual microphone, with no system input, no noise suppression and no voice effect. A null
// effect shows in the status as "none".
const json kStart = {{"inputDevice", "Monitor of Test Mic Feed"},
                     {"outputDevice", "Plimo Microphone"},
                     {"systemInputDevice", nullptr},
                     {"noiseSuppression", false},
                     {"voiceEffect", nullptr}};

// Each test gets a fresh temporary home, a fake backend that answers with meeting m1, and its own
// command app. The members are built in declaration order before SetUp runs.
class RecordingCommandsTest : public ::testing::Test {
 protected:
  // The variable is overwritten so that uploads from this test go to this fixture's backend.
  void SetUp() override { ::setenv("PLIMO_API_URL", backend.base().c_str(), 1); }
  void TearDown() override {
    // The pipeline is stopped so that no run is still recording or uploading when the fixture
    // members are destroyed.
    app.call_inline("stop_pipeline");
    std::this_thread::sleep_for(100ms);  // the run's thread ends within one batch
  }

  // This polls every 2 ms for up to 20 s until the recordings folder holds at least count entries.
  // It returns false on timeout.
  bool files_in_recordings(std::size_t count) {
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(2ms)) {
      std::error_code ec;
      std::size_t found = 0;
      // Until the audio thread creates the folder, the iterator sets ec, the loop ends at once and
      // the count stays zero.
      for (auto it = fs::directory_iterator(home.recordings(), ec); !ec && it != fs::directory_iterator(); ++it)
        ++found;
      if (found >= count) return true;
    }
    return false;
  }

  testing::TempHome home;
  // The JSON given here comes back to the page unchanged as the payload of recording:processed.
  testing::FakeBackend backend{testing::good_backend("m1", R"({"id":"m1","title":"Standup"})")};
  testing::CommandApp app;
};

TEST_F(RecordingCommandsTest, StoppedRecordingIsUploadedWhole) {
  auto started = app.call_inline("start_pipeline", kStart);
  ASSERT_TRUE(started->value.has_value()) << started->error.value_or("");
  EXPECT_EQ(app.status->get().voice_effect, "none");

  // A second start while the pipeline runs is answered with an error and leaves the running
  // pipeline alone.
  auto again = app.call_inline("start_pipeline", kStart);
  EXPECT_EQ(again->error, std::optional<std::string>("pipeline already running"));

  auto effect = app.call_inline("set_voice_effect", {{"effect", "ROBOT"}});
  EXPECT_TRUE(effect->value.has_value());
  EXPECT_EQ(app.status->get().voice_effect, "ROBOT");

  // The first toggle starts a recording and answers null. The toggle that stops it answers the
  // file's path.
  auto first = app.call_inline("toggle_recording");
  ASSERT_TRUE(first->value.has_value()) << first->error.value_or("");
  EXPECT_TRUE(first->value->is_null());
  ASSERT_TRUE(testing::play_into("test_mic_feed", testing::sine(440.0f, 0.3f, 24000)));

  auto second = app.call_inline("toggle_recording");
  ASSERT_TRUE(second->value.has_value()) << second->error.value_or("");
  ASSERT_TRUE(second->value->is_string());
  const fs::path path = second->value->get<std::string>();
  EXPECT_EQ(path.parent_path(), home.recordings());
  EXPECT_EQ(path.extension(), ".wav");

  ASSERT_TRUE(app.app->wait_for_events(1));
  const auto events = app.app->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "recording:processed");
  EXPECT_EQ(events[0].payload, json::parse(R"({"id":"m1","title":"Standup"})"));

  const auto requests = backend.requests();
  // A single recording makes four backend requests, and the first of them carries the WAV file.
  ASSERT_EQ(requests.size(), 4u);
  ASSERT_EQ(requests[0].files.size(), 1u);
  EXPECT_EQ(requests[0].files[0].filename, path.filename().string());
  const std::string& sent = requests[0].files[0].content;
  testing::WavFile uploaded{{sent.begin(), sent.end()}, {}};
  EXPECT_TRUE(uploaded.has_final_header());
  // That is 44 header bytes plus 9600 bytes of samples.
  EXPECT_GT(sent.size(), 44u + 2 * 4800);  // at least a tenth of a second of samples
  const auto on_disk = testing::read_wav(path);
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->bytes, uploaded.bytes);  // nothing was appended after the upload read it
}

TEST_F(RecordingCommandsTest, RecordingEndedByStopPipelineIsNotUploaded) {
  ASSERT_TRUE(app.call_inline("start_pipeline", kStart)->value.has_value());
  ASSERT_TRUE(app.call_inline("toggle_recording")->value.has_value());
  // This gives the audio thread time to create the recording file before the pipeline is stopped.
  std::this_thread::sleep_for(200ms);

  auto stop = app.call_inline("stop_pipeline");
  EXPECT_TRUE(stop->value.has_value());
  EXPECT_FALSE(app.status->get().running);
  EXPECT_FALSE(app.status->get().recording_enabled);
  // Stopping clears running and recording_enabled but keeps the chosen input device.
  EXPECT_EQ(app.status->get().selected_input, std::optional<std::string>("Monitor of Test Mic Feed"));

  auto toggle = app.call_inline("toggle_recording");
  EXPECT_EQ(toggle->error, std::optional<std::string>("start the pipeline before recording"));
  // The wait gives any wrongly started upload time to appear before events and requests are
  // checked as empty.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(app.app->events().empty());
  EXPECT_TRUE(backend.requests().empty());

  // The audio thread still finalised the file.
  std::vector<fs::path> files(fs::directory_iterator(home.recordings()), {});
  ASSERT_EQ(files.size(), 1u);
  const auto wav = testing::read_wav(files[0]);
  ASSERT_TRUE(wav);
  EXPECT_TRUE(wav->has_final_header());
}

TEST_F(RecordingCommandsTest, EachStoppedRecordingGetsItsOwnUpload) {
  ASSERT_TRUE(app.call_inline("start_pipeline", kStart)->value.has_value());
  std::vector<std::string> paths;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(app.call_inline("toggle_recording")->value.has_value());
    // A recording stopped before the audio thread created its file has nothing to upload.
    ASSERT_TRUE(files_in_recordings(i + 1));
    auto stopped = app.call_inline("toggle_recording");
    ASSERT_TRUE(stopped->value.has_value() && stopped->value->is_string()) << stopped->error.value_or("");
    paths.push_back(stopped->value->get<std::string>());
    // Let the audio thread see the stop before the next start (it checks once a batch).
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(paths[0], paths[1]);
  ASSERT_TRUE(app.app->wait_for_events(2));
  // The short wait after the two events lets any extra event arrive before the counts are checked.
  std::this_thread::sleep_for(100ms);
  const auto events = app.app->events();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& event : events) EXPECT_EQ(event.name, "recording:processed");
  // Two recordings at four requests each make eight.
  EXPECT_EQ(backend.requests().size(), 8u);
}

// Toggled as fast as the page can: every stopped recording has a name of its own,
// each upload sends its own finished file, and none reads another recording's.
TEST_F(RecordingCommandsTest, RapidTogglesNeverShareAFile) {
  ASSERT_TRUE(app.call_inline("start_pipeline", kStart)->value.has_value());
  std::mutex mutex;
  std::vector<std::string> paths;
  std::vector<std::string> errors;
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      // Four threads make 26 + 3 × 25 = 101 toggles in all, racing one another.
      for (int i = 0; i < (t == 0 ? 26 : 25); ++i) {
        auto answer = app.call_inline("toggle_recording");
        // The lock is taken only after each call, so the toggle calls themselves overlap freely.
        std::lock_guard lock(mutex);
        if (answer->error)
          errors.push_back(*answer->error);
        else if (answer->value->is_string())
          paths.push_back(answer->value->get<std::string>());
      }
    });
  }
  for (auto& caller : callers) caller.join();
  // gtest evaluates the streamed message only when the check fails, and errors then holds at least
  // one entry.
  EXPECT_TRUE(errors.empty()) << errors.front();
  ASSERT_FALSE(paths.empty());
  // A set is the same size as the list only if no path appears twice.
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size()) << "a name was given twice";

  ASSERT_TRUE(app.app->wait_for_events(paths.size(), 60s));
  std::this_thread::sleep_for(100ms);
  const auto events = app.app->events();
  ASSERT_EQ(events.size(), paths.size());
  for (const auto& event : events) EXPECT_EQ(event.name, "recording:processed") << event.payload.dump();
  std::set<std::string> uploaded;
  for (const auto& request : backend.requests()) {
    // Only requests that carry a file are compared; the other backend requests have none.
    if (request.files.empty()) continue;
    const auto& file = request.files[0];
    // insert returns false in .second for a file name already seen, which means a second upload of
    // the same recording.
    EXPECT_TRUE(uploaded.insert(file.filename).second) << "uploaded twice: " << file.filename;
    const auto on_disk = testing::read_wav(home.recordings() / file.filename);
    ASSERT_TRUE(on_disk) << file.filename;
    EXPECT_TRUE(on_disk->has_final_header()) << file.filename;
    // The upload must equal the finished file on disk, so no upload read another recording's bytes
    // or a file that was still growing.
    EXPECT_EQ(std::string(on_disk->bytes.begin(), on_disk->bytes.end()), file.content) << file.filename;
  }
  EXPECT_EQ(uploaded.size(), paths.size());
}

// A recordings folder on a full disk: the toggle answers the system's error (the page
// shows "Recording toggle failed: ..."), nothing is recording, no empty file is left
// and nothing is uploaded.
TEST_F(RecordingCommandsTest, RecordingOnAFullDiskIsAnsweredWithTheSystemText) {
  // The small disk is mounted over the recordings folder. When mounting is not possible here, the
  // test is skipped instead of failing.
  testing::SmallDisk disk(home.recordings());
  if (!disk) GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk.why();
  disk.fill();
  ASSERT_TRUE(app.call_inline("start_pipeline", kStart)->value.has_value());
  auto toggle = app.call_inline("toggle_recording");
  // The toggle answers the system's own error text, including the OS error number.
  EXPECT_EQ(toggle->error, std::optional<std::string>("No space left on device (os error 28)"));
  EXPECT_FALSE(app.status->get().recording_enabled);
  EXPECT_TRUE(disk.recordings().empty());
  // Still not recording: the next toggle tries to start again rather than stopping.
  EXPECT_EQ(app.call_inline("toggle_recording")->error,
            std::optional<std::string>("No space left on device (os error 28)"));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(app.app->events().empty());
  EXPECT_TRUE(backend.requests().empty());
}

}  // namespace
}  // namespace plimo

namespace plimo {
namespace {

TEST_F(RecordingCommandsTest, PathThatIsNotUtf8ReachesThePageWithReplacementCharacters) {
  // The new home's name contains a byte that is not valid UTF-8. Recordings therefore go under
  // odd_home rather than home.recordings().
  const fs::path odd_home = home.path() / "caf\xe9";
  fs::create_directories(odd_home);
  ::setenv("HOME", odd_home.c_str(), 1);

  ASSERT_TRUE(app.call_inline("start_pipeline", kStart)->value.has_value());
  ASSERT_TRUE(app.call_inline("toggle_recording")->value.has_value());
  // The loop waits for the audio thread to create the recordings folder under the new HOME, or for
  // 20 s to pass.
  for (auto until = std::chrono::steady_clock::now() + 20s;
       std::chrono::steady_clock::now() < until && !fs::exists(odd_home / "PlimoRecordings");
       std::this_thread::sleep_for(2ms)) {
  }
  std::this_thread::sleep_for(50ms);
  auto stopped = app.call_inline("toggle_recording");
  ASSERT_TRUE(stopped->value.has_value() && stopped->value->is_string()) << stopped->error.value_or("");
  const std::string path = stopped->value->get<std::string>();
  // In the path sent to the page, the invalid byte is replaced by the three-byte replacement
  // character.
  EXPECT_TRUE(path.starts_with(home.path().string() + "/caf\xEF\xBF\xBD/PlimoRecordings/")) << path;

  // The replaced text names no file, so the upload reports it.
  ASSERT_TRUE(app.app->wait_for_events(1));
  const auto events = app.app->events();
  // The upload opens the file by the replaced text, which names no file, so it emits
  // recording:error and sends nothing to the backend.
  EXPECT_EQ(events[0].name, "recording:error");
  EXPECT_EQ(events[0].payload, "No such file or directory (os error 2)");
  EXPECT_TRUE(backend.requests().empty());
}

}  // namespace
}  // namespace plimo
