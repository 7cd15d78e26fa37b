#pragma once
// The driver commands: install and uninstall on the blocking pool (the macOS password
// prompt may stay open for minutes, the Linux steps wait for the sound server), and
// the paths of the project's driver scripts.
#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "common/error.hpp"
#include "framework/app.hpp"

namespace plimo::installer_commands {

struct DriverInstallCommands {
  std::string build;
  std::string install;
  std::string uninstall;
  std::string driver_bundle;
};
// {"build", "install", "uninstall", "driver_bundle"}, in this order.
nlohmann::ordered_json to_json(const DriverInstallCommands& commands);

// The handle is moved into the install job and released when the job ends.
asio::awaitable<Status> install_driver(framework::AppHandlePtr app);
asio::awaitable<Status> uninstall_driver();
// Runs `job` on the blocking pool; a job that throws gives runtime::kBlockingJobFailed.
asio::awaitable<Status> run_job(std::function<Status()> job);

// The scripts three folders above the project directory, and the bundle their build
// produces beside them; a failing project-directory lookup ends it with its text.
Result<DriverInstallCommands> get_driver_install_commands();

}  // namespace plimo::installer_commands
