#pragma once
// Takes one stopped recording to the meeting backend: upload, transcribe, summarise,
// fetch the meeting record, and tell the page through one event.
#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "common/error.hpp"
#include "framework/app.hpp"

namespace plimo::upload {

inline constexpr const char* kDefaultApiBase = "http://127.0.0.1:8000";

// PLIMO_API_URL as found, read at every upload; the local default when it is unset
// or not valid UTF-8.
std::string api_base();

// The final component of the path, or "recording.wav" when it has none.
std::string part_file_name(const std::string& path);

// The four requests in order; yields the meeting record.
asio::awaitable<Result<nlohmann::json>> upload_and_process(std::string path);

// Blocks until the recording file is complete (header written, file closed), or
// fails when it is not within a limit.
using WaitForFile = std::function<Status()>;

// The upload task: waits for the file on the blocking pool, uploads it, logs the
// outcome and emits "recording:processed" or "recording:error".
asio::awaitable<void> upload_task(framework::AppHandlePtr app, std::string path, WaitForFile wait_for_file);

// Starts the task detached on the async runtime.
void spawn_upload_task(framework::AppHandlePtr app, std::string path, WaitForFile wait_for_file = {});

}  // namespace plimo::upload
