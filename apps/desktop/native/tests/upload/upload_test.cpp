// The upload task against a scripted backend on 127.0.0.1: which requests go out in
// which order, the one event the page gets, and the log line.
#include "upload/upload.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "http/http_client.hpp"
#include "runtime/runtime.hpp"
#include "support/fake_app.hpp"
#include "support/fake_backend.hpp"
#include "support/log_capture.hpp"
#include "support/raw_server.hpp"
#include "support/scratch.hpp"

namespace plimo::upload {
namespace {

namespace fs = std::filesystem;
using plimo::testing::FakeApp;
using plimo::testing::FakeBackend;
using plimo::testing::good_backend;
using plimo::testing::LogCapture;
using plimo::testing::RawServer;
using plimo::testing::read_file;
using plimo::testing::SeenRequest;

// The upload must send this exact name as the filename of its multipart part.
constexpr const char* kRecordingName = "plimo-recording-20240102-030405.wav";

class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name in the folder keep concurrent test processes and tests from
    // sharing files.
    folder_ = fs::temp_directory_path() / ("plimo-upload-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
    recording_ = folder_ / kRecordingName;
    // The explicit lengths keep the embedded NUL bytes. The 21 bytes also hold 0x7f, 0x80 and
    // 0xff, and the checks compare them byte for byte.
    contents_ = std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + std::string("\0\x01\x7f\x80\xff", 5);
    std::ofstream(recording_, std::ios::binary) << contents_;
    // Tests overwrite PLIMO_API_URL, so the old value is kept for TearDown to restore or unset.
    if (const char* old = std::getenv("PLIMO_API_URL")) saved_api_url_ = old;
  }
  void TearDown() override {
    if (saved_api_url_)
      ::setenv("PLIMO_API_URL", saved_api_url_->c_str(), 1);
    else
      ::unsetenv("PLIMO_API_URL");
    fs::remove_all(folder_);
  }

  // Runs one upload task to its end and answers the events it emitted.
  std::vector<plimo::testing::EmittedEvent> run_task(const std::string& path, WaitForFile wait = {}) {
    auto app = std::make_shared<FakeApp>();
    // Blocks on the future until the coroutine has finished, so every event is emitted before it
    // is read.
    asio::co_spawn(runtime::executor(), upload_task(app, path, std::move(wait)), asio::use_future).get();
    return app->events();
  }

  fs::path folder_;
  fs::path recording_;
  std::string contents_;
  std::optional<std::string> saved_api_url_;
};

// One scripted backend: the request lines it must see in order, and the single event name and
// payload the page must get.
struct Case {
  std::string name;
  FakeBackend::Handler backend;
  std::vector<std::string> requests;  // paths below the base, method first
  std::string event;
  std::string payload;         // JSON text; for errors, the text before " for url (...)"
  std::string error_url_path;  // for HTTP errors: the path the error names
};

TEST_F(UploadTest, RequestSequenceAndOutcome) {
  // Builds a handler that only sets status and body, for use as the upload answer.
  const auto answer = [](int status, std::string body, std::string type = "application/json") {
    return [=](httplib::Response& response) {
      response.status = status;
      response.set_content(body, type);
    };
  };
  // Upload answered by `upload`, then everything else as a good backend would.
  const auto backend_with = [](std::function<void(httplib::Response&)> upload, std::string record = R"({"id":"m1"})",
                               std::function<void(const SeenRequest&, httplib::Response&)> others = {}) {
    // The upload path gets `upload`; every other path goes to `others` when given, or else to a
    // good backend whose record body is `record`.
    return [=](const SeenRequest& request, httplib::Response& response) {
      if (request.path.ends_with("/meetings/upload")) return upload(response);
      if (others) return others(request, response);
      good_backend("m1", record)(request, response);
    };
  };
  // The meeting record answered with `status` and `body`, everything before it as a good backend would.
  const auto record_answered = [](int status, std::string body, std::string type = "application/json") {
    return [=](const SeenRequest& request, httplib::Response& response) {
      // The good backend answers first; then the GET, which among the four requests is only the
      // record fetch, has its status and body overwritten.
      good_backend("m1", body)(request, response);
      if (request.method != "GET") return;
      response.status = status;
      response.set_content(body, type);
    };
  };
  const std::vector<std::string> all_four = {"POST /meetings/upload", "POST /meetings/m1/transcribe",
                                             "POST /meetings/m1/summarize", "GET /meetings/m1"};
  const std::vector<std::string> upload_only = {"POST /meetings/upload"};

  // Among the cases, the first expects the record re-dumped with sorted keys, keeping the last of
  // the two "b" values. The NUL case builds its URL path with length 25 so the NUL and the "x"
  // after it stay in the string. The slash case expects "a/b" inserted into the paths unescaped.
  const Case cases[] = {
      {"record re-serialised with sorted keys, last duplicate wins",
       good_backend("m1", R"({"title":"T","id":"m1","b":1,"action_items":["x"],"b":2})"), all_four,
       "recording:processed", R"({"action_items":["x"],"b":2,"id":"m1","title":"T"})", ""},
      {"upload answered 500 with a string id goes on", backend_with(answer(500, R"({"id":"m1"})")), all_four,
       "recording:processed", R"({"id":"m1"})", ""},
      {"id as a number", backend_with(answer(200, R"({"id":7})")), upload_only, "recording:error",
       R"("backend did not return meeting id")", ""},
      {"id missing", backend_with(answer(200, R"({"meeting":"m1"})")), upload_only, "recording:error",
       R"("backend did not return meeting id")", ""},
      {"id null", backend_with(answer(200, R"({"id":null})")), upload_only, "recording:error",
       R"("backend did not return meeting id")", ""},
      {"answer is an array", backend_with(answer(200, R"(["m1"])")), upload_only, "recording:error",
       R"("backend did not return meeting id")", ""},
      {"answer is an HTML page", backend_with(answer(200, "<html><body>hi</body></html>", "text/html")), upload_only,
       "recording:error", "error decoding response body", "/meetings/upload"},
      {"transcribe answered 404",
       backend_with(answer(200, R"({"id":"m1"})"), "",
                    [](const SeenRequest&, httplib::Response& r) { r.status = 404; }),
       {"POST /meetings/upload", "POST /meetings/m1/transcribe"},
       "recording:error",
       "HTTP status client error (404 Not Found)",
       "/meetings/m1/transcribe"},
      {"summarize answered 503",
       backend_with(answer(200, R"({"id":"m1"})"), "",
                    [](const SeenRequest& request, httplib::Response& r) {
                      // Only summarize fails; upload and transcribe answer 200 with an empty body.
                      r.status = request.path.ends_with("/summarize") ? 503 : 200;
                    }),
       {"POST /meetings/upload", "POST /meetings/m1/transcribe", "POST /meetings/m1/summarize"},
       "recording:error",
       "HTTP status server error (503 Service Unavailable)",
       "/meetings/m1/summarize"},
      // An error answer to the record is a failed upload, never a meeting, whatever its body holds.
      {"record answered 404 with JSON", record_answered(404, R"({"detail":"Meeting not found"})"), all_four,
       "recording:error", "HTTP status client error (404 Not Found)", "/meetings/m1"},
      {"record answered 500 with JSON", record_answered(500, R"({"detail":"Summary failed","id":"m1"})"), all_four,
       "recording:error", "HTTP status server error (500 Internal Server Error)", "/meetings/m1"},
      {"record answered 503 with an HTML page",
       record_answered(503, "<html><body>Service Unavailable</body></html>", "text/html"), all_four, "recording:error",
       "HTTP status server error (503 Service Unavailable)", "/meetings/m1"},
      {"record answered with a non-standard 299 is still the record",
       record_answered(299, R"({"id":"m1","title":"T"})"), all_four, "recording:processed",
       R"({"id":"m1","title":"T"})", ""},
      {"transcribe answered past the body cap: never read, so the upload goes on",
       backend_with(answer(200, R"({"id":"m1"})"), R"({"id":"m1"})",
                    [&](const SeenRequest& request, httplib::Response& r) {
                      // A transcribe body 1024 bytes past the cap must not fail the task, since
                      // the expected event is processed.
                      if (request.path.ends_with("/transcribe"))
                        return r.set_content(std::string(http::kMaxBodyBytes + 1024, 'x'), "text/plain");
                      good_backend("m1", R"({"id":"m1"})")(request, r);
                    }),
       all_four, "recording:processed", R"({"id":"m1"})", ""},
      {"record that is not an object", good_backend("m1", R"([1,"two",null])"), all_four, "recording:processed",
       R"([1,"two",null])", ""},
      {"record that is not JSON", good_backend("m1", "Internal error"), all_four, "recording:error",
       "error decoding response body", "/meetings/m1"},
      {"id holding a NUL is refused whole, not cut short to another meeting",
       backend_with(answer(200, R"({"id":"m1\u0000x"})")), upload_only, "recording:error", "builder error",
       std::string("/meetings/m1\0x/transcribe", 25)},
      {"id with a slash is not escaped",
       good_backend("a/b", R"({"id":"a/b"})"),
       {"POST /meetings/upload", "POST /meetings/a/b/transcribe", "POST /meetings/a/b/summarize", "GET /meetings/a/b"},
       "recording:processed",
       R"({"id":"a/b"})",
       ""},
  };

  // Each case gets its own backend, API URL and log capture; SCOPED_TRACE tags any failure with
  // the case name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBackend backend(c.backend);
    ASSERT_TRUE(backend.listening());
    ::setenv("PLIMO_API_URL", backend.base().c_str(), 1);
    LogCapture log;

    const auto events = run_task(recording_.string());

    // Every outcome, good or bad, is exactly one event.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(backend.request_lines(), c.requests);
    EXPECT_EQ(events[0].name, c.event);
    // With no error path, the payload's JSON text must match exactly. Otherwise the payload is a
    // string: the error text, then " for url (", the base plus the path, and ")", e.g. "... (404
    // Not Found) for url (<base>/meetings/m1)".
    if (c.error_url_path.empty()) {
      EXPECT_EQ(events[0].payload.dump(), c.payload);
    } else {
      EXPECT_EQ(events[0].payload, c.payload + " for url (" + backend.base() + c.error_url_path + ")");
    }
    // The log says what the page is told; a failed upload leaves the recording as it was.
    if (c.event == "recording:error") {
      const auto& payload = events[0].payload;
      // A string payload is logged without JSON quotes; any other payload is logged as JSON text.
      const std::string text = payload.is_string() ? payload.get<std::string>() : payload.dump();
      EXPECT_TRUE(log.contains("[ERROR] failed to upload recording: " + text));
      EXPECT_FALSE(log.contains("recording uploaded and summarized"));
    } else {
      EXPECT_TRUE(log.contains("[INFO] recording uploaded and summarized: "));
      EXPECT_FALSE(log.contains("failed to upload recording"));
    }
    // The recording on disk keeps its exact bytes in every case.
    EXPECT_EQ(read_file(recording_), contents_);
    // The file goes out whole, as one part named "file", whatever happens next.
    const auto requests = backend.requests();
    // The first request is always the upload, carrying the whole file as its only part.
    ASSERT_FALSE(requests.empty());
    ASSERT_EQ(requests[0].files.size(), 1u);
    EXPECT_EQ(requests[0].files[0].name, "file");
    EXPECT_EQ(requests[0].files[0].filename, kRecordingName);
    EXPECT_EQ(requests[0].files[0].content_type, "audio/wav");
    EXPECT_EQ(requests[0].files[0].content, contents_);
  }
}

// Each task writes exactly one log line. Its ending shows the record's "id" logged as JSON: a
// quoted string, a bare number, or null when the id is absent or the record is not an object.
TEST_F(UploadTest, LogLineNamesTheMeetingOrTheFailure) {
  struct LogCase {
    FakeBackend::Handler backend;
    std::string line;
  };
  const LogCase cases[] = {
      {good_backend("m1", R"({"id":"m1","title":"T"})"),
       "[plimo_desktop_lib::audio_commands][INFO] recording uploaded and summarized: \"m1\""},
      {good_backend("m1", R"({"id":42})"),
       "[plimo_desktop_lib::audio_commands][INFO] recording uploaded and summarized: 42"},
      {good_backend("m1", R"({"title":"T"})"),
       "[plimo_desktop_lib::audio_commands][INFO] recording uploaded and summarized: null"},
      {good_backend("m1", R"("just text")"),
       "[plimo_desktop_lib::audio_commands][INFO] recording uploaded and summarized: null"},
      {[](const SeenRequest&, httplib::Response& r) { r.set_content("{}", "application/json"); },
       "[plimo_desktop_lib::audio_commands][ERROR] failed to upload recording: backend did not return meeting id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    FakeBackend backend(c.backend);
    ::setenv("PLIMO_API_URL", backend.base().c_str(), 1);
    LogCapture log;
    run_task(recording_.string());
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    // ends_with checks only the end of the line and ignores whatever the logger puts before the
    // module tag.
    EXPECT_TRUE(lines[0].ends_with(c.line)) << lines[0];
  }
}

TEST_F(UploadTest, BaseEndingInSlashIsUsedAsFound) {
  FakeBackend backend(good_backend("m1", R"({"id":"m1"})"));
  ::setenv("PLIMO_API_URL", (backend.base() + "/").c_str(), 1);
  const auto events = run_task(recording_.string());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "recording:processed");
  // The base is joined to each path as found, so a trailing slash doubles it, e.g.
  // "//meetings/upload".
  EXPECT_EQ(backend.request_lines(),
            (std::vector<std::string>{"POST //meetings/upload", "POST //meetings/m1/transcribe",
                                      "POST //meetings/m1/summarize", "GET //meetings/m1"}));
}

TEST_F(UploadTest, FailuresBeforeAnyAnswer) {
  // Shared by all cases and checked at the end to have seen no request, since every case fails
  // before reaching it.
  FakeBackend backend(good_backend("m1", "{}"));
  struct FailCase {
    std::string name;
    std::string api_url;
    std::string path;
    std::string error;
  };
  // A port that was free a moment ago: nothing listens there.
  std::string closed_base;
  {
    // Closing the scope destroys this backend, so its port no longer listens.
    FakeBackend gone(good_backend("x", "{}"));
    closed_base = gone.base();
  }
  // The payloads are plain strings; file errors carry the OS text and errno, and network or URL
  // errors name the URL.
  const FailCase cases[] = {
      {"missing file: no request at all", backend.base(), (folder_ / "gone.wav").string(),
       "No such file or directory (os error 2)"},
      {"a folder instead of a file", backend.base(), folder_.string(), "Is a directory (os error 21)"},
      {"unreachable server", closed_base, recording_.string(),
       "error sending request for url (" + closed_base + "/meetings/upload)"},
      {"unusable base", "no scheme here", recording_.string(),
       "builder error for url (no scheme here/meetings/upload)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv("PLIMO_API_URL", c.api_url.c_str(), 1);
    const auto events = run_task(c.path);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "recording:error");
    EXPECT_EQ(events[0].payload, c.error);
  }
  EXPECT_TRUE(backend.requests().empty());
}

// A backend that accepts the upload with 200 and then streams without end: one
// error event once the body passes the cap, and the recording stays on disk.
TEST_F(UploadTest, UploadAnswerWithoutEndFailsAtTheCap) {
  // The answer opens a JSON string and pads it with 64 KiB runs of spaces to four times the body
  // cap before closing it. Decoding would need far more than the cap allows.
  RawServer backend("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{\"id\":\"m1\",\"pad\":\"",
                    std::string(64 * 1024, ' '), 4 * http::kMaxBodyBytes, "\"}");
  ::setenv("PLIMO_API_URL", backend.url("").c_str(), 1);
  LogCapture log;
  const auto events = run_task(recording_.string());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "recording:error");
  EXPECT_EQ(events[0].payload, "error decoding response body for url (" + backend.url("/meetings/upload") + ")");
  EXPECT_TRUE(log.contains("failed to upload recording: error decoding response body for url ("));
  // The client stopped reading before the server finished sending.
  EXPECT_FALSE(backend.stream_completed());
  EXPECT_TRUE(fs::exists(recording_));
  EXPECT_EQ(fs::file_size(recording_), contents_.size());
}

// Credentials in PLIMO_API_URL reach the backend but neither the log nor the page.
TEST_F(UploadTest, CredentialsInTheBaseStayOutOfLogAndPage) {
  FakeBackend backend([](const SeenRequest& request, httplib::Response& response) {
    // A 401 on transcribe ends the task after exactly two requests, upload and transcribe.
    if (request.path.ends_with("/transcribe")) return void(response.status = 401);
    good_backend("m1", "{}")(request, response);
  });
  const std::string host = backend.base().substr(std::string("http://").size());
  ::setenv("PLIMO_API_URL", ("http://alice:s3cret@" + host).c_str(), 1);
  LogCapture log;
  const auto events = run_task(recording_.string());
  ASSERT_EQ(events.size(), 1u);
  // The password is replaced by *** while the user name stays.
  EXPECT_EQ(events[0].payload, "HTTP status client error (401 Unauthorized) for url (http://alice:***@" + host +
                                   "/meetings/m1/transcribe)");
  ASSERT_EQ(backend.requests().size(), 2u);
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;

  // A password typed with an unencoded '#': the URL cannot be built, and its text
  // still shows only the user name and the host.
  ::setenv("PLIMO_API_URL", ("http://alice:Kx7#Qz9@" + host).c_str(), 1);
  const auto refused = run_task(recording_.string());
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].name, "recording:error");
  EXPECT_EQ(refused[0].payload, "builder error for url (http://alice:***@" + host + "/meetings/upload)");
  EXPECT_EQ(backend.requests().size(), 2u);
  EXPECT_TRUE(log.contains("failed to upload recording: builder error for url (http://alice:***@" + host));
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find("Kx7"), std::string::npos) << line;
    EXPECT_EQ(line.find("Qz9"), std::string::npos) << line;
  }
}

TEST_F(UploadTest, UnsetOrUnreadableBaseMeansLocalPort8000) {
  // Binds the fixed port 8000, which the task falls back to; the test is skipped when the port is
  // taken.
  FakeBackend backend(good_backend("m1", R"({"id":"m1"})"), 8000);
  if (!backend.listening()) GTEST_SKIP() << "127.0.0.1:8000 is taken on this machine";
  // nullptr means the variable is unset; the second value holds bytes that are not valid UTF-8.
  // Both runs must reach port 8000, so 2 tasks × 4 requests = 8 lines.
  for (const char* value : {static_cast<const char*>(nullptr), "http://\xff\xfe"}) {
    if (value)
      ::setenv("PLIMO_API_URL", value, 1);
    else
      ::unsetenv("PLIMO_API_URL");
    const auto events = run_task(recording_.string());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "recording:processed");
  }
  EXPECT_EQ(backend.request_lines().size(), 8u);
  EXPECT_EQ(backend.request_lines()[0], "POST /meetings/upload");
}

TEST_F(UploadTest, WaitsForTheFileBeforeReadingIt) {
  // The audio thread writes the final header only after the stop has answered.
  FakeBackend backend(good_backend("m1", R"({"id":"m1"})"));
  ::setenv("PLIMO_API_URL", backend.base().c_str(), 1);
  // The file starts as 44 zero bytes, and the wait callback rewrites it. The upload must carry the
  // rewritten text, which proves the task reads the file only after the callback returns.
  std::ofstream(recording_, std::ios::binary) << std::string(44, '\0');
  const std::string finished = "RIFF final header and samples";
  const WaitForFile finish_file = [this, finished]() -> Status {
    std::ofstream(recording_, std::ios::binary) << finished;
    return {};
  };
  const auto events = run_task(recording_.string(), finish_file);
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(backend.requests().size(), 4u);
  EXPECT_EQ(backend.requests()[0].files.at(0).content, finished);
}

// A backend may take minutes over a long meeting; uploads have no limit and hold up
// nothing: a quick upload finishes while several slow ones are still waiting.
TEST_F(UploadTest, SlowUploadsHoldUpNoOtherUpload) {
  // Six uploads block inside the handler at once, so the backend must serve requests concurrently.
  constexpr int kSlow = 6;
  std::mutex mutex;
  std::condition_variable changed;
  int waiting = 0;
  bool released = false;
  FakeBackend backend([&](const SeenRequest& request, httplib::Response& response) {
    // Only uploads whose part name starts with "slow" block; the quick recording passes straight
    // through.
    if (request.path.ends_with("/meetings/upload") && request.files.at(0).filename.starts_with("slow")) {
      std::unique_lock lock(mutex);
      ++waiting;
      changed.notify_all();
      // The wait releases the mutex while blocked, which lets the other handlers and the test
      // thread count and check.
      changed.wait(lock, [&] { return released; });
    }
    good_backend("m1", R"({"id":"m1"})")(request, response);
  });
  ::setenv("PLIMO_API_URL", backend.base().c_str(), 1);
  const auto release = [&] {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  };
  // Declared after the backend, so it is destroyed first and unblocks waiting handlers even when
  // an ASSERT returns early.
  struct ReleaseAtEnd {
    std::function<void()> release;
    ~ReleaseAtEnd() { release(); }
  } release_at_end{release};

  auto slow_app = std::make_shared<FakeApp>();
  for (int i = 0; i < kSlow; ++i) {
    const fs::path path = folder_ / ("slow-" + std::to_string(i) + ".wav");
    std::ofstream(path, std::ios::binary) << contents_;
    // Returns without waiting, so all six uploads run in the background.
    spawn_upload_task(slow_app, path.string());
  }
  {
    std::unique_lock lock(mutex);
    // Up to 20 s for all six handlers to be waiting at once, which proves no upload limit held any
    // of them back.
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return waiting == kSlow; })) << waiting;
  }
  auto quick_app = std::make_shared<FakeApp>();
  spawn_upload_task(quick_app, recording_.string());
  // The quick upload ends while all six slow ones are still blocked, which is why slow_app has no
  // events yet.
  ASSERT_TRUE(quick_app->wait_for_events(1));
  EXPECT_EQ(quick_app->events()[0].name, "recording:processed");
  EXPECT_TRUE(slow_app->events().empty());

  release();
  // After release, each of the six slow uploads ends with a processed event.
  ASSERT_TRUE(slow_app->wait_for_events(kSlow));
  for (const auto& event : slow_app->events()) EXPECT_EQ(event.name, "recording:processed");
}

TEST(PartFileNameTest, FinalComponentOrDefault) {
  // The final path component is kept; a trailing slash or "." gives the folder's name. A lone \xff
  // byte, "..", "/" and the empty path fall back to recording.wav, while the three-byte
  // \xEF\xBF\xBD sequence passes through.
  const std::pair<std::string, std::string> cases[] = {
      {"/home/u/PlimoRecordings/plimo-recording-1.wav", "plimo-recording-1.wav"},
      {"relative.wav", "relative.wav"},
      {"/home/u/dir/", "dir"},
      {"/home/u/dir/.", "dir"},
      {"/home/u/\xEF\xBF\xBD.wav", "\xEF\xBF\xBD.wav"},
      {"/home/u/\xff.wav", "recording.wav"},
      {"/home/u/..", "recording.wav"},
      {"/", "recording.wav"},
      {"", "recording.wav"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(part_file_name(path), name) << path;
}

}  // namespace
}  // namespace plimo::upload
