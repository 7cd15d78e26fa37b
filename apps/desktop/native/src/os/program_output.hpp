#pragma once
// Running a helper program to its end and collecting what it printed (the
// administrator shell's `osascript`).
#include <string>
#include <vector>

#include "common/error.hpp"

namespace plimo::os {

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
