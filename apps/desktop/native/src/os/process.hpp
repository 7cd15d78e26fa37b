#pragma once
// Starting a helper program (the file manager opener) without waiting for it.
#include <string>

#include "common/error.hpp"

namespace plimo::os {

// Starts `program`, searched on PATH, with `argument` as its only argument; the child
// shares our standard input, output and error. Nobody waits for it: a background
// thread reaps it so that it leaves no zombie. Fails only when it cannot be started.
Status spawn_detached(const std::string& program, const std::string& argument);

}  // namespace plimo::os
