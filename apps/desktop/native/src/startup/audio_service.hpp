#pragma once
// The audio-service task that start-up runs for the life of the process. It opens
// no device: the engine itself runs only after start_pipeline.
#include <asio/awaitable.hpp>

#include <atomic>

#include "framework/app.hpp"

namespace plimo::audio {

// Once-only guard of the task; set by the first start, never cleared by the program.
extern std::atomic<bool> RUNNING;

// Logs "starting audio service" and then checks RUNNING once a second, ending when it
// is clear; a second start while RUNNING is set logs a warning and ends at once.
asio::awaitable<void> start_audio_service(framework::AppHandlePtr app);

}  // namespace plimo::audio
