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

  // A bundle in the project's build output that lacks its files, and no sound
  // server: the installer's text, and an uninstall that has nothing to remove.
  std::filesystem::create_directories(project.path() / "target/driver/PlimoMic.driver");
  testing::ScopedEnv config("XDG_CONFIG_HOME", project / "config");
  testing::ScopedEnv server("PULSE_SERVER", "unix:" + project / "no-server");
  auto install = app.call("install_driver");
  ASSERT_TRUE(install.handled);
  ASSERT_TRUE(install.answer->wait());
  EXPECT_EQ(install.answer->error, project / "target/driver/PlimoMic.driver" +
                                       " has no plimo-microphone.pa: build it again with scripts/build-driver.sh");
  auto uninstall = app.call("uninstall_driver");
  ASSERT_TRUE(uninstall.answer->wait());
  EXPECT_EQ(uninstall.answer->error, std::nullopt);
  ASSERT_TRUE(uninstall.answer->value.has_value());
  EXPECT_EQ(uninstall.answer->value->dump(), "null");
}

}  // namespace
}  // namespace plimo
