#pragma once
// The handler of the page's eleven commands: matches the name exactly, takes the
// arguments in order, runs the body (inline, or as a task for the two driver
// commands) and answers the invocation.
#include "framework/app.hpp"

namespace plimo {

// True when the name is one of the eleven commands (answered now or later); false,
// without answering, for every other name.
bool dispatch_command(framework::Invocation& invocation);

}  // namespace plimo
