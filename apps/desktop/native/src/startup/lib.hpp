#pragma once
// Start-up of Plimo Desktop: builds the application and hands it the main thread.
#include "common/error.hpp"
#include "framework/app.hpp"

namespace plimo {

// Never returns: the process ends when the event loop ends, or with status 101
// when the application cannot be built or run.
[[noreturn]] void run();

// Called once by the framework when the window exists: starts the audio service.
Status setup(framework::AppHandlePtr app);

}  // namespace plimo
