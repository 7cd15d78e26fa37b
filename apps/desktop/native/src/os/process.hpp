#pragma once
// Starting helper programs: the file manager opener, which nobody waits for, and the
// administrator shell's `osascript`, which runs to its end while we collect what it
// printed.
#include <string>
#include <vector>

#include "common/error.hpp"

namespace plimo::os {

// Starts `program`, searched on PATH, with `argument` as its only argument; the child
// shares our standard input, output and error. Nobody waits for it: a background
// thread reaps it so that it leaves no zombie. Fails only when it cannot be started.
Status spawn_detached(const std::string& program, const std::string& argument);

struct ProgramOutput {
  bool exited = false;  // ended by itself, not by a signal
  int exit_code = -1;   // meaningful when `exited`
  std::string standard_output;
  std::string standard_error;

  bool succeeded() const { return exited && exit_code == 0; }
};

// Starts `program`, searched on PATH, with `arguments` and an empty standard input,
// and waits until it ends, however long that takes. Fails only when it cannot be
// started (the operating system's text).
Result<ProgramOutput> run_to_end(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace plimo::os
