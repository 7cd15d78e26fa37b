// The dispatcher: exact names, argument taking in order with types, answers, and
// the two commands that answer from a task.
#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "command_harness.hpp"
#include "installer/installer.hpp"
#include "runtime/runtime.hpp"
#include "support/temp_home.hpp"

namespace plimo {
namespace {

using nlohmann::json;
using testing::CommandApp;

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No real sound server, home folder or file manager for these tests.
    ::setenv("PULSE_SERVER", "unix:/nonexistent/plimo-test/native", 1);
    const auto bin = home.path() / "bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    // If PATH was unset, `old_path_` stays empty and the new PATH ends with a bare colon.
    if (const char* path = std::getenv("PATH")) old_path_ = path;
    ::setenv("PATH", (bin.string() + ":" + old_path_).c_str(), 1);
    // No driver bundle to be found in the project directory either, and the user's
    // configuration in the temporary home.
    ::setenv("PLIMO_PROJECT_DIR", home.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
  }
  // Restores the saved PATH so later tests find the real tools again.
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    // A stand-in opener started by a test may still be starting up from the home folder.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::string old_path_;
  testing::TempHome home;
  // Declared after `home`, so it is built after the temporary home exists and destroyed before it.
  CommandApp app;
};

// Changed case, stray spaces, other separators, a truncated name, an empty name, a plugin-style
// name and a trailing newline must be refused without any answer.
TEST_F(DispatcherTest, OnlyExactNamesAreHandled) {
  for (const std::string name : {"Get_status", "GET_STATUS", "get_status ", " get_status", "getstatus", "get-status",
                                 "get_statu", "", "plugin:event|listen", "start_pipeline\n"}) {
    auto call = app.call(name, json::object());
    EXPECT_FALSE(call.handled) << "'" << name << "'";
    EXPECT_FALSE(call.answer->answered()) << "'" << name << "'";
  }
  for (const std::string name : {"get_status", "list_devices", "stop_pipeline", "start_pipeline", "set_voice_effect",
                                 "toggle_recording", "open_recordings_folder", "is_driver_installed",
                                 "get_driver_install_commands", "install_driver", "uninstall_driver"}) {
    auto call = app.call(name, json::object());
    EXPECT_TRUE(call.handled) << name;
    // `wait` rather than `answered`, because the driver install and uninstall commands answer
    // later from a task.
    EXPECT_TRUE(call.answer->wait()) << name;
  }
}

TEST_F(DispatcherTest, InvalidArgumentsNameTheFirstOffendingKey) {
  struct Case {
    std::string command;
    json args;
    std::string error;
  };
  const json good = {{"inputDevice", "Mic"}, {"outputDevice", "Out"}, {"noiseSuppression", true}};
  // Starts from the valid arguments. A discarded json value means the key is removed, and any
  // other value replaces it. For example, `with("inputDevice", 5)` keeps the other two keys and
  // makes inputDevice an integer.
  const auto with = [&](const char* key, json value) {
    json args = good;
    if (value.is_discarded())
      args.erase(key);
    else
      args[key] = std::move(value);
    return args;
  };
  const json missing = json(json::value_t::discarded);
  // Keys are checked in a fixed order, inputDevice first, so a bad noiseSuppression alone still
  // reports the missing inputDevice. Keys beyond the three in `good` are type-checked when they
  // are present. Error texts name the kind of JSON value found, such as sequence or map.
  const Case cases[] = {
      {"start_pipeline", json::object(),
       "invalid args `inputDevice` for command `start_pipeline`: missing required key inputDevice"},
      {"start_pipeline",
       {{"noiseSuppression", "yes"}},
       "invalid args `inputDevice` for command `start_pipeline`: missing required key inputDevice"},
      {"start_pipeline", with("noiseSuppression", "yes"),
       "invalid args `noiseSuppression` for command `start_pipeline`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"start_pipeline", with("noiseSuppression", missing),
       "invalid args `noiseSuppression` for command `start_pipeline`: missing required key noiseSuppression"},
      {"start_pipeline", with("inputDevice", 5),
       "invalid args `inputDevice` for command `start_pipeline`: invalid type: integer `5`, expected a string"},
      {"start_pipeline", with("outputDevice", nullptr),
       "invalid args `outputDevice` for command `start_pipeline`: invalid type: null, expected a string"},
      {"start_pipeline", with("systemInputDevice", json::array()),
       "invalid args `systemInputDevice` for command `start_pipeline`: invalid type: sequence, expected a string"},
      {"start_pipeline", with("voiceEffect", false),
       "invalid args `voiceEffect` for command `start_pipeline`: invalid type: boolean `false`, expected a string"},
      {"start_pipeline", with("noiseSuppression", 1),
       "invalid args `noiseSuppression` for command `start_pipeline`: invalid type: integer `1`, expected a boolean"},
      {"set_voice_effect", json::object(),
       "invalid args `effect` for command `set_voice_effect`: missing required key effect"},
      {"set_voice_effect",
       {{"effect", {{"name", "robot"}}}},
       "invalid args `effect` for command `set_voice_effect`: invalid type: map, expected a string"},
      {"set_voice_effect",
       {{"effect", 1.5}},
       "invalid args `effect` for command `set_voice_effect`: invalid type: floating point `1.5`, expected a string"},
  };
  // Every case must answer inline with exactly one error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    auto answer = app.call_inline(c.command, c.args);
    ASSERT_TRUE(answer->error.has_value());
    EXPECT_EQ(*answer->error, c.error);
    EXPECT_EQ(answer->count, 1);
  }
  // No body ran: the engine and the status are as they were.
  EXPECT_EQ(app.status->get().to_json(), audio::AudioStatus::initial().to_json());
  EXPECT_FALSE(app.pipeline->lock()->is_running());
}

TEST_F(DispatcherTest, ExtraMembersAreIgnoredAndBodiesAnswerPlainValues) {
  // get_status ignores every argument, including ones that other commands take.
  auto status = app.call_inline("get_status", {{"inputDevice", "Mic"}, {"junk", {1, 2}}});
  ASSERT_TRUE(status->value.has_value());
  // The answer keeps the status's member order all the way to the page.
  EXPECT_EQ(status->value->dump(),
            R"({"running":false,"selected_input":null,"selected_virtual_output":"Plimo Microphone",)"
            R"("noise_suppression_enabled":false,"voice_effect":"none","recording_enabled":false,"last_error":null})");

  // The extra voiceEffect key is ignored, and effect is stored verbatim, case included.
  auto effect = app.call_inline("set_voice_effect", {{"effect", "ROBOT"}, {"voiceEffect", 3}});
  ASSERT_TRUE(effect->value.has_value());
  EXPECT_TRUE(effect->value->is_null());
  EXPECT_EQ(app.status->get().voice_effect, "ROBOT");  // kept exactly as sent

  auto stop = app.call_inline("stop_pipeline", {{"effect", 1}});
  ASSERT_TRUE(stop->value.has_value());
  EXPECT_TRUE(stop->value->is_null());
  EXPECT_FALSE(app.status->get().running);
  EXPECT_FALSE(app.status->get().recording_enabled);
}

TEST_F(DispatcherTest, BodyErrorsAreBareTexts) {
  auto toggle = app.call_inline("toggle_recording");
  ASSERT_TRUE(toggle->error.has_value());
  EXPECT_EQ(*toggle->error, "start the pipeline before recording");
  // The refused toggle left the recordings folder missing or empty, so no recording file was made.
  EXPECT_FALSE(std::filesystem::exists(home.recordings()) && !std::filesystem::is_empty(home.recordings()));
}

TEST_F(DispatcherTest, PoisonedPipelineStopsOnlyThePipelineCommands) {
  app.poison_pipeline();
  const std::pair<std::string, json> pipeline_commands[] = {
      {"start_pipeline", {{"inputDevice", "Mic"}, {"outputDevice", "Out"}, {"noiseSuppression", false}}},
      {"stop_pipeline", json::object()},
      {"set_voice_effect", {{"effect", "robot"}}},
      {"toggle_recording", json::object()},
  };
  for (const auto& [name, args] : pipeline_commands) {
    auto answer = app.call_inline(name, args);
    // Every command that takes the pipeline lock answers with exactly the poisoned-lock text.
    EXPECT_EQ(answer->error, std::optional<std::string>(kPoisonedLock)) << name;
  }
  // The refused set_voice_effect left the status unchanged.
  EXPECT_EQ(app.status->get().voice_effect, audio::AudioStatus::initial().voice_effect);

  // Argument errors still come first, as arguments are taken before the pipeline.
  auto missing = app.call_inline("set_voice_effect");
  EXPECT_TRUE(missing->error->starts_with("invalid args `effect`"));

  // Commands that do not take the pipeline lock still answer. list_devices may fail without a
  // sound server, but not because of the poisoned lock.
  auto status = app.call_inline("get_status");
  EXPECT_TRUE(status->value.has_value());
  auto devices = app.call_inline("list_devices");
  EXPECT_NE(devices->error, std::optional<std::string>(kPoisonedLock));
}

TEST_F(DispatcherTest, TaskCommandsAnswerLaterWithoutHoldingUpInlineOnes) {
  // Keep every task worker busy, so that nothing queued behind can run yet.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Sixteen tasks each block on one shared future, so the install and uninstall tasks queue behind
  // them until release is set.
  for (int i = 0; i < 16; ++i) asio::post(runtime::executor(), [released] { released.wait(); });

  auto install = app.call("install_driver");
  auto uninstall = app.call("uninstall_driver");
  EXPECT_TRUE(install.handled);
  EXPECT_TRUE(uninstall.handled);
  // get_status answers inline while both task commands are still queued.
  auto status = app.call_inline("get_status");
  EXPECT_TRUE(status->value.has_value());
  EXPECT_FALSE(install.answer->answered());
  EXPECT_FALSE(uninstall.answer->answered());

  release.set_value();
  ASSERT_TRUE(install.answer->wait());
  ASSERT_TRUE(uninstall.answer->wait());
  // The temporary project directory holds no driver bundle, so install fails with kBundleNotFound.
  EXPECT_EQ(install.answer->error, std::optional<std::string>(installer::kBundleNotFound));
  // No sound server and nothing installed: nothing to remove.
  EXPECT_EQ(uninstall.answer->error, std::nullopt);
  // The task answered exactly once even though its body ran on another thread.
  EXPECT_EQ(install.answer->count, 1);
}

}  // namespace
}  // namespace plimo
