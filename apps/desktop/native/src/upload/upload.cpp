#include "upload/upload.hpp"

#include <cstdlib>
#include <filesystem>
#include <span>
#include <vector>

#include "common/log.hpp"
#include "common/utf8.hpp"
#include "http/http_client.hpp"
#include "runtime/runtime.hpp"

namespace plimo::upload {
namespace {

constexpr const char* kLogTarget = "plimo_desktop_lib::audio_commands";

// The id as it is meant to be: a JSON string in an object.
Result<std::string> meeting_id(const nlohmann::json& answer) {
  if (!answer.is_object()) return fail("backend did not return meeting id");
  const auto id = answer.find("id");
  if (id == answer.end() || !id->is_string()) return fail("backend did not return meeting id");
  return id->get<std::string>();
}

// The four requests, strictly one after the other, on one client of their own. The
// upload's answer is read whatever its status (it must hold the id); transcribe,
// summarize and the meeting record fail on a 4xx or 5xx status, and the record's body
// is then not read: an error page is no meeting.
Result<nlohmann::json> run_requests(const std::string& base, const std::string& path,
                                    const std::vector<std::uint8_t>& bytes) {
  auto client = http::Client::create();
  if (!client) return std::unexpected(client.error());

  const http::FilePart part{"file", part_file_name(path), "audio/wav", std::span(bytes)};
  auto uploaded = client->post_multipart(base + "/meetings/upload", part);
  if (!uploaded) return std::unexpected(uploaded.error());
  auto answer = http::json_body(*uploaded);
  if (!answer) return std::unexpected(answer.error());
  auto id = meeting_id(*answer);
  if (!id) return std::unexpected(id.error());

  const std::string meeting = base + "/meetings/" + *id;
  for (const char* step : {"/transcribe", "/summarize"}) {
    auto response = client->post(meeting + step);
    if (!response) return std::unexpected(response.error());
    if (auto status = http::error_for_status(*response); !status) return std::unexpected(status.error());
  }

  auto record = client->get(meeting);
  if (!record) return std::unexpected(record.error());
  if (auto status = http::error_for_status(*record); !status) return std::unexpected(status.error());
  return http::json_body(*record);
}

std::string id_for_log(const nlohmann::json& record) {
  if (!record.is_object()) return "null";
  const auto id = record.find("id");
  if (id == record.end()) return "null";
  return id->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void emit_ignoring_failure(const framework::AppHandlePtr& app, const std::string& event,
                           const nlohmann::json& payload) {
  if (!app) return;
  try {
    app->emit(event, payload);
  } catch (...) {
  }
}

}  // namespace

std::string api_base() {
  const char* value = std::getenv("PLIMO_API_URL");
  if (!value || !utf8::is_valid(value)) return kDefaultApiBase;
  return value;
}

std::string part_file_name(const std::string& path) {
  // The last named component: "a/b/" and "a/b/." both name "b"; "..", "/" and "" name none.
  std::string last;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view component(path.data() + start, end - start);
    if (!component.empty() && component != ".") last = component;
    start = end + 1;
  }
  if (last.empty() || last == ".." || !utf8::is_valid(last)) return "recording.wav";
  return last;
}

asio::awaitable<Result<nlohmann::json>> upload_and_process(std::string path) {
  const std::string base = api_base();
  auto bytes = co_await runtime::read_file(std::filesystem::path(path));
  if (!bytes) co_return std::unexpected(bytes.error());

  // libcurl blocks, so the requests go to the blocking pool as one job.
  auto job = [base, path, contents = std::move(*bytes)] { return run_requests(base, path, contents); };
  auto record = co_await runtime::spawn_blocking(std::move(job));
  co_return record;
}

asio::awaitable<void> upload_task(framework::AppHandlePtr app, std::string path, WaitForFile wait_for_file) {
  Result<nlohmann::json> result = fail(runtime::kBlockingJobFailed);
  try {
    Status file_ready;
    if (wait_for_file) {
      auto wait = std::move(wait_for_file);
      file_ready = co_await runtime::spawn_blocking(std::move(wait));
    }
    if (file_ready) {
      auto record = co_await upload_and_process(std::move(path));
      result = std::move(record);
    } else {
      result = std::unexpected(file_ready.error());
    }
  } catch (...) {
  }

  if (result) {
    log::info(kLogTarget, "recording uploaded and summarized: {}", id_for_log(*result));
    emit_ignoring_failure(app, "recording:processed", *result);
  } else {
    log::error(kLogTarget, "failed to upload recording: {}", result.error().display());
    emit_ignoring_failure(app, "recording:error", result.error().display());
  }
}

void spawn_upload_task(framework::AppHandlePtr app, std::string path, WaitForFile wait_for_file) {
  runtime::spawn(upload_task(std::move(app), std::move(path), std::move(wait_for_file)));
}

}  // namespace plimo::upload
