// The driver commands: the script paths, the installed-bundle check, and the jobs
// on the blocking pool.
#include "installer/installer_commands.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "installer/installer.hpp"
#include "runtime/runtime.hpp"
#include "support/fake_app.hpp"
#include "support/scratch.hpp"

namespace plimo {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::Scratch;

// Starts the coroutine on the runtime's executor and blocks on the future for its Status, so each
// test can check an awaitable like a plain call; with asio::use_future, an exception escaping the
// coroutine is rethrown by get().
template <class Awaitable>
Status run(Awaitable task) {
  auto future = asio::co_spawn(runtime::executor(), std::move(task), asio::use_future);
  return future.get();
}

// Each path is the project directory, then the literal /../../../scripts, then the script or
// bundle name, with nothing normalised. An empty value gives a relative path, a trailing slash is
// not doubled, and an unset variable falls back to the working directory.
TEST(DriverInstallCommands, ScriptPathsThreeFoldersAboveTheProject) {
  const std::string working = fs::current_path().string();
  // A nullopt project means the variable is unset for that case; the four strings are the expected
  // paths.
  struct Case {
    std::optional<std::string> project;
    std::string build, install, uninstall, bundle;
  } cases[] = {
      {"/home/me/plimo/apps/desktop/native", "/home/me/plimo/apps/desktop/native/../../../scripts/build-driver.sh",
       "/home/me/plimo/apps/desktop/native/../../../scripts/install-driver.sh",
       "/home/me/plimo/apps/desktop/native/../../../scripts/uninstall-driver.sh",
       "/home/me/plimo/apps/desktop/native/../../../scripts/target/driver/PlimoMic.driver"},
      {"", "../../../scripts/build-driver.sh", "../../../scripts/install-driver.sh",
       "../../../scripts/uninstall-driver.sh", "../../../scripts/target/driver/PlimoMic.driver"},
      {"/p/", "/p/../../../scripts/build-driver.sh", "/p/../../../scripts/install-driver.sh",
       "/p/../../../scripts/uninstall-driver.sh", "/p/../../../scripts/target/driver/PlimoMic.driver"},
      // Every occurrence is replaced, the project directory's own included.
      {"/x/build-driver.sh/n", "/x/build-driver.sh/n/../../../scripts/build-driver.sh",
       "/x/build-driver.sh/n/../../../scripts/install-driver.sh",
       "/x/build-driver.sh/n/../../../scripts/uninstall-driver.sh",
       "/x/target/driver/PlimoMic.driver/n/../../../scripts/target/driver/PlimoMic.driver"},
      {std::nullopt, working + "/../../../scripts/build-driver.sh", working + "/../../../scripts/install-driver.sh",
       working + "/../../../scripts/uninstall-driver.sh", working + "/../../../scripts/target/driver/PlimoMic.driver"},
  };
  // ScopedEnv sets or clears the variable for one iteration only, so no case leaks into the next
  // or into the JSON check below.
  for (const auto& c : cases) {
    ScopedEnv project(installer::kProjectDirVariable, c.project);
    auto commands = installer_commands::get_driver_install_commands();
    ASSERT_TRUE(commands) << commands.error().display();
    EXPECT_EQ(commands->build, c.build);
    EXPECT_EQ(commands->install, c.install);
    EXPECT_EQ(commands->uninstall, c.uninstall);
    EXPECT_EQ(commands->driver_bundle, c.bundle);
  }

  // The dump is compared as a whole, so this pins both the key order (build, install, uninstall,
  // driver_bundle) and the exact text of each path.
  ScopedEnv project(installer::kProjectDirVariable, "/p");
  EXPECT_EQ(installer_commands::to_json(*installer_commands::get_driver_install_commands()).dump(),
            R"({"build":"/p/../../../scripts/build-driver.sh","install":"/p/../../../scripts/install-driver.sh",)"
            R"("uninstall":"/p/../../../scripts/uninstall-driver.sh",)"
            R"("driver_bundle":"/p/../../../scripts/target/driver/PlimoMic.driver"})");
}

// Even with the variable set to an absolute path, a working directory that cannot be read makes
// the whole call fail with ENOENT, so the builder consults the working directory in every case.
TEST(DriverInstallCommands, UnreadableWorkingDirectoryIsTheError) {
  Scratch tree;
  const std::string working = fs::current_path().string();
  fs::create_directories(tree.path() / "gone");
  // Entering the folder and then deleting it leaves the process with a working directory that no
  // longer has a path.
  ASSERT_EQ(::chdir((tree / "gone").c_str()), 0);
  fs::remove(tree.path() / "gone");
  ScopedEnv project(installer::kProjectDirVariable, "/p");
  auto commands = installer_commands::get_driver_install_commands();
  // The working directory is restored before any assertion, so a failing check cannot strand later
  // tests in the removed folder.
  ASSERT_EQ(::chdir(working.c_str()), 0);
  ASSERT_FALSE(commands);
  EXPECT_EQ(commands.error().display(), os_error_text(ENOENT));
}

// exists follows symbolic links: a link counts when its target exists, a dangling one does not,
// and a path through a regular file (file/x) answers false rather than reporting an error.
TEST(DriverInstalled, MetadataReadableWithLinksFollowed) {
  EXPECT_FALSE(installer::exists(installer::kInstalledBundle));  // no HAL folder on this system
  Scratch tree;
  fs::create_directories(tree.path() / "folder");
  testing::write_file(tree / "file", "x");
  fs::create_symlink(tree / "missing", tree / "dangling");
  fs::create_symlink(tree / "folder", tree / "link");
  struct Case {
    std::string name;
    bool installed;
  } cases[] = {{"folder", true},    {"file", true},     {"link", true},
               {"dangling", false}, {"missing", false}, {"file/x", false}};
  for (const auto& c : cases) EXPECT_EQ(installer::exists(tree / c.name), c.installed) << c.name;
}

// A job that throws is reported with the runtime's fixed text, not the exception's message, while
// a job that returns an error keeps its own text.
TEST(DriverJobs, AnAbnormalEndGivesTheRuntimesText) {
  std::function<Status()> throws = []() -> Status { throw std::runtime_error("boom"); };
  std::function<Status()> fails = []() -> Status { return fail("its own text"); };
  std::function<Status()> succeeds = []() -> Status { return {}; };
  EXPECT_EQ(run(installer_commands::run_job(throws)).error().display(), runtime::kBlockingJobFailed);
  EXPECT_EQ(run(installer_commands::run_job(fails)).error().display(), "its own text");
  EXPECT_TRUE(run(installer_commands::run_job(succeeds)));
}

TEST(DriverJobs, InstallAndUninstallRunTheInstallerAndReleaseTheHandle) {
  // A bundle without its files, and no sound server: the install job answers the
  // installer's own text, the uninstall job removes nothing and succeeds.
  Scratch project;
  // Only the bundle folder exists, without the .pa file the install looks for, so the install
  // stops at its own check.
  fs::create_directories(project.path() / "target/driver/PlimoMic.driver");
  ScopedEnv variable(installer::kProjectDirVariable, project.path().string());
  // The configuration folder and the sound server socket both point into the scratch folder, so
  // neither job touches the real user setup.
  ScopedEnv config("XDG_CONFIG_HOME", project / "config");
  ScopedEnv server("PULSE_SERVER", "unix:" + project / "no-server");

  // The test keeps only a weak reference; once the awaitable completes it must have expired, which
  // shows the command released the app on the error path too.
  auto app = std::make_shared<testing::FakeApp>();
  std::weak_ptr<testing::FakeApp> watched = app;
  const Status install = run(installer_commands::install_driver(std::move(app)));
  EXPECT_TRUE(watched.expired());
  ASSERT_FALSE(install);
  EXPECT_EQ(install.error().display(), project / "target/driver/PlimoMic.driver" +
                                           " has no plimo-microphone.pa: build it again with scripts/build-driver.sh");

  const Status uninstall = run(installer_commands::uninstall_driver());
  EXPECT_TRUE(uninstall) << uninstall.error().display();
}

}  // namespace
}  // namespace plimo
