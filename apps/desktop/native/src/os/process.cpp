#include "os/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace plimo::os {
namespace {

// Starts `program`, searched on PATH, with `arguments`; answers the child's pid.
Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& arguments,
                    const posix_spawn_file_actions_t* files) {
  std::vector<std::string> copies{program};
  copies.insert(copies.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& text : copies) argv.push_back(text.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int error = ::posix_spawnp(&pid, program.c_str(), files, nullptr, argv.data(), environ);
  if (error != 0) return fail_os(error);
  return pid;
}

// Waits for the child to end; answers its wait status.
Result<int> reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail_os(errno);
  }
  return status;
}

// Both ends close on exec; the child gets its copies through dup2.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  ~Pipe() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
  bool open() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    read_end = ends[0];
    write_end = ends[1];
    return true;
  }
  void close_write_end() {
    ::close(write_end);
    write_end = -1;
  }
};

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

// Reads both pipes together, so that a child filling one of them never blocks.
void drain(Pipe& out, Pipe& err, ProgramOutput& result) {
  pollfd fds[2] = {{out.read_end, POLLIN, 0}, {err.read_end, POLLIN, 0}};
  std::string* targets[2] = {&result.standard_output, &result.standard_error};
  int open_count = 2;
  char buffer[4096];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        targets[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;  // poll skips negative descriptors
        --open_count;
      }
    }
  }
}

}  // namespace

Status spawn_detached(const std::string& program, const std::string& argument) {
  auto pid = spawn(program, {argument}, nullptr);
  if (!pid) return std::unexpected(pid.error());
  std::thread([pid = *pid] { (void)reap(pid); }).detach();
  return {};
}

Result<ProgramOutput> run_to_end(const std::string& program, const std::vector<std::string>& arguments) {
  Pipe out, err;
  if (!out.open() || !err.open()) return fail_os(errno);

  FileActions files;
  posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&files.actions, out.write_end, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&files.actions, err.write_end, STDERR_FILENO);

  auto pid = spawn(program, arguments, &files.actions);
  if (!pid) return std::unexpected(pid.error());
  // Our copies of the write ends would keep the pipes open after the child ends.
  out.close_write_end();
  err.close_write_end();

  ProgramOutput result;
  drain(out, err, result);
  auto status = reap(*pid);
  if (!status) return std::unexpected(status.error());
  result.exited = WIFEXITED(*status);
  result.exit_code = result.exited ? WEXITSTATUS(*status) : -1;
  return result;
}

}  // namespace plimo::os
