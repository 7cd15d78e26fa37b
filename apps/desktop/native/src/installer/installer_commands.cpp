/*
 * Runs the driver install and uninstall as jobs on the blocking pool and hands their Status to the
 * awaiting coroutine; a job that throws becomes a fixed failure. It also derives the paths of the
 * project's driver scripts and of the bundle their build produces from the project directory,
 * failing with that lookup's error.
 */
#include "installer/installer_commands.hpp"

#include <utility>

#include "installer/installer.hpp"
#include "runtime/runtime.hpp"

namespace plimo::installer_commands {
namespace {

std::string replace_all(const std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  for (std::size_t at = 0;;) {
    const std::size_t found = text.find(from, at);
    if (found == std::string::npos) return out.append(text, at);
    out.append(text, at, found - at).append(to);
    at = found + from.size();
  }
}

// Each field runs the lookup afresh; none reuses another's.
Result<std::string> script_path(std::string_view script) {
  // Not normalised: a project directory /p/a/b/c gives /p/a/b/c/../../../scripts/build-driver.sh.
  auto project = installer::project_directory();
  if (!project) return std::unexpected(project.error());
  return installer::display(installer::join(installer::join(*project, "../../../scripts"), script));
}

}  // namespace

nlohmann::ordered_json to_json(const DriverInstallCommands& commands) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["build"] = commands.build;
  out["install"] = commands.install;
  out["uninstall"] = commands.uninstall;
  out["driver_bundle"] = commands.driver_bundle;
  return out;
}

asio::awaitable<Status> run_job(std::function<Status()> job) {
  // (Kept as plain statements: g++ 12 mishandles `co_return co_await` inside try.)
  Status result = fail(runtime::kBlockingJobFailed);
  try {
    Status outcome = co_await runtime::spawn_blocking(std::move(job));
    result = std::move(outcome);
  } catch (...) {
  }
  co_return result;
}

asio::awaitable<Status> install_driver(framework::AppHandlePtr app) {
  std::function<Status()> job = [app = std::move(app)]() mutable {
    // Moving the handle out of the capture ties its release to this call ending, not to the
    // lifetime of the std::function holding the lambda.
    const framework::AppHandlePtr handle = std::move(app);
    return installer::install_driver_natively(handle);
  };
  Status result = co_await run_job(std::move(job));
  co_return result;
}

asio::awaitable<Status> uninstall_driver() {
  std::function<Status()> job = [] { return installer::uninstall_driver_natively(); };
  Status result = co_await run_job(std::move(job));
  co_return result;
}

Result<DriverInstallCommands> get_driver_install_commands() {
  DriverInstallCommands commands;
  auto build = script_path("build-driver.sh");
  if (!build) return std::unexpected(build.error());
  commands.build = std::move(*build);
  auto install = script_path("install-driver.sh");
  if (!install) return std::unexpected(install.error());
  commands.install = std::move(*install);
  auto uninstall = script_path("uninstall-driver.sh");
  if (!uninstall) return std::unexpected(uninstall.error());
  commands.uninstall = std::move(*uninstall);
  // Swaps the script name for the bundle's path: .../scripts/build-driver.sh becomes
  // .../scripts/target/driver/PlimoMic.driver.
  commands.driver_bundle = replace_all(commands.build, "build-driver.sh", "target/driver/PlimoMic.driver");
  return commands;
}

}  // namespace plimo::installer_commands
