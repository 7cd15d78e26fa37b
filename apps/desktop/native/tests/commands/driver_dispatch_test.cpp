// The four driver commands as the page reaches them through the dispatcher.
#include <gtest/gtest.h>

#include "command_harness.hpp"
#include "installer/installer.hpp"
#include "support/scratch.hpp"

namespace plimo {
namespace {

TEST(DriverDispatch, AnswersReachThePageInTheirJsonForms) {
  testing::Scratch project;
  testing::ScopedEnv variable(installer::kProjectDirVariable, project.path().string());
  testing::CommandApp app;

  auto installed = app.call_inline("is_driver_installed");
  ASSERT_TRUE(installed->value.has_value());
  EXPECT_EQ(installed->value->dump(), "false");

  auto commands = app.call_inline("get_driver_install_commands");
  ASSERT_TRUE(commands->value.has_value()) << commands->error.value_or("");
  const std::string scripts = project.path().string() + "/../../../scripts/";
  EXPECT_EQ(commands->value->dump(),
            nlohmann::ordered_json({{"build", scripts + "build-driver.sh"},
                                    {"install", scripts + "install-driver.sh"},
                                    {"uninstall", scripts + "uninstall-driver.sh"},
                                    {"driver_bundle", scripts + "target/driver/PlimoMic.driver"}})
                .dump());

  // A bundle in the project's build output and a prompt the user cancels.
  std::filesystem::create_directories(project.path() / "target/driver/PlimoMic.driver");
  testing::StandInOsascript osascript;
  osascript.answer(1, "execution error: User canceled. (-128)\n");
  auto install = app.call("install_driver");
  ASSERT_TRUE(install.handled);
  ASSERT_TRUE(install.answer->wait());
  EXPECT_EQ(install.answer->error, "System authorization failed: execution error: User canceled. (-128)");
  auto uninstall = app.call("uninstall_driver");
  ASSERT_TRUE(uninstall.answer->wait());
  EXPECT_EQ(uninstall.answer->error, "Driver uninstallation failed: execution error: User canceled. (-128)");
  EXPECT_EQ(osascript.calls(), 2);
}

}  // namespace
}  // namespace plimo
