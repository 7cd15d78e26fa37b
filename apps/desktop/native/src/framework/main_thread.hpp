#pragma once
// Work for the thread that runs the GTK event loop (the default GLib main context).
#include <functional>

namespace plimo::framework {

// Queues `job` to run on the main thread, from any thread, the main thread included:
// never run inline, so jobs run in the order they were queued and an answer given
// on the main thread cannot overtake one queued earlier from elsewhere.
void run_on_main(std::function<void()> job);

}  // namespace plimo::framework
