#include "framework/router.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace plimo::framework {
namespace {

using nlohmann::json;

class RecordingApp : public AppHandle {
 public:
  void emit(const std::string& event, const json& payload) override { events.emplace_back(event, payload); }
  ManagedState& state() override { return state_; }
  std::vector<std::pair<std::string, json>> events;

 private:
  ManagedState state_;
};

class FakeWindow : public WindowOps {
 public:
  std::optional<Result<json>> call(std::string_view operation, const json&, const std::string&) override {
    if (operation == "plugin:window|is_maximized") return json(false);
    return std::nullopt;
  }
};

struct Answer {
  int calls = 0;
  std::optional<json> value;
  std::optional<std::string> error;
};

class RouterTest : public ::testing::Test {
 protected:
  Answer call(const std::string& command, json args = json::object(), std::string label = "main",
              bool from_app_page = true) {
    auto answer = std::make_shared<Answer>();
    Invocation invocation;
    invocation.command = command;
    invocation.args = std::move(args);
    invocation.window_label = std::move(label);
    invocation.app = app;
    invocation.resolve = [answer](json v) { answer->calls++, answer->value = std::move(v); };
    invocation.reject = [answer](std::string e) { answer->calls++, answer->error = std::move(e); };
    router.invoke(std::move(invocation), from_app_page);
    return *answer;
  }

  std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
  FakeWindow window;
  std::vector<std::string> handled;
  Router router{[this](Invocation& call) {
                  handled.push_back(call.command + "@" + call.window_label);
                  if (call.command == "get_status") {
                    call.resolve(json{{"running", false}});
                    return true;
                  }
                  if (call.command == "twice") {
                    call.resolve(1);
                    call.reject("second answer");
                    return true;
                  }
                  if (call.command == "throws") throw std::runtime_error("bad argument");
                  if (call.command == "answers_then_throws") {
                    call.resolve(2);
                    throw std::runtime_error("late");
                  }
                  return false;
                },
                &window};
};

TEST_F(RouterTest, OwnCommandsPassWithoutPermissionCheck) {
  // Own commands are not in the permission set: any window label reaches them.
  for (const char* label : {"main", "main2", "Main"}) {
    auto answer = call("get_status", json::object(), label);
    EXPECT_EQ(answer.value, (json{{"running", false}})) << label;
  }
  EXPECT_EQ(handled, (std::vector<std::string>{"get_status@main", "get_status@main2", "get_status@Main"}));
}

TEST_F(RouterTest, UnknownOwnCommandIsNotFound) {
  EXPECT_EQ(call("no_such_command").error, "Command no_such_command not found");
  EXPECT_EQ(call("").error, "Command  not found");
}

TEST_F(RouterTest, RefusedFrameworkOperationNeverReachesHandlerOrWindow) {
  EXPECT_EQ(call("plugin:log|log", {{"message", "x"}}).error, "Command plugin:log|log not allowed by ACL");
  EXPECT_EQ(call("plugin:window|is_maximized", json::object(), "main2").error,
            "Command plugin:window|is_maximized not allowed by ACL");
  EXPECT_TRUE(handled.empty());
}

TEST_F(RouterTest, ForeignPageReachesNothingNotEvenOwnCommands) {
  EXPECT_EQ(call("get_status", json::object(), "main", false).error, "Command get_status not allowed by ACL");
  EXPECT_EQ(call("plugin:event|listen", {{"event", "a"}}, "main", false).error,
            "Command plugin:event|listen not allowed by ACL");
  EXPECT_TRUE(handled.empty());
}

TEST_F(RouterTest, ListenUnlistenAndEmitGoThroughTheApp) {
  auto first = call("plugin:event|listen", {{"event", "recording:processed"}});
  auto second = call("plugin:event|listen", {{"event", "recording:error"}});
  ASSERT_TRUE(first.value && second.value);
  EXPECT_NE(*first.value, *second.value);
  EXPECT_EQ(call("plugin:event|unlisten", {{"event", "recording:error"}, {"eventId", *second.value}}).value,
            json(nullptr));
  EXPECT_EQ(call("plugin:event|emit", {{"event", "page:said"}, {"payload", {{"a", 1}}}}).value, json(nullptr));
  ASSERT_EQ(app->events.size(), 1u);
  EXPECT_EQ(app->events[0].first, "page:said");
  EXPECT_EQ(app->events[0].second, (json{{"a", 1}}));
}

TEST_F(RouterTest, BadEventNamesAreRefusedClearly) {
  for (json args : {json::object(), json{{"event", 5}}, json{{"event", ""}}, json{{"event", "a b"}},
                    json{{"event", "x');alert(1);//"}}}) {
    auto answer = call("plugin:event|listen", args);
    ASSERT_TRUE(answer.error) << args;
    EXPECT_NE(answer.error->find("event"), std::string::npos) << *answer.error;
  }
  EXPECT_TRUE(app->events.empty());
}

TEST_F(RouterTest, AllowedButUnimplementedOperationSaysSo) {
  EXPECT_EQ(call("plugin:window|is_maximized").value, json(false));
  EXPECT_EQ(call("plugin:menu|popup").error, "Command plugin:menu|popup is not available in this application");
}

TEST_F(RouterTest, EveryCallIsAnsweredExactlyOnce) {
  auto twice = call("twice");
  EXPECT_EQ(twice.calls, 1);
  EXPECT_EQ(twice.value, json(1));

  auto thrown = call("throws");
  EXPECT_EQ(thrown.calls, 1);
  EXPECT_EQ(thrown.error, "bad argument");

  auto late = call("answers_then_throws");
  EXPECT_EQ(late.calls, 1);
  EXPECT_EQ(late.value, json(2));
}

TEST_F(RouterTest, NonObjectArgumentsBecomeAnEmptyObject) {
  std::optional<json> seen;
  Router plain(
      [&](Invocation& c) {
        seen = c.args;
        c.resolve(nullptr);
        return true;
      },
      nullptr);
  Invocation invocation{"get_status", json::array({1, 2}), "main", app, [](json) {}, [](std::string) {}};
  plain.invoke(std::move(invocation), true);
  EXPECT_EQ(seen, json::object());
}

// A message nesting `levels` arrays inside its arguments, with the envelope around.
std::string nested_message(int levels) {
  return R"({"cmd":"get_status","args":{"x":)" + std::string(levels, '[') + std::string(levels, ']') + "}}";
}

TEST(PageMessageTest, ParsesTheEnvelopeOrRefusesClearly) {
  const std::string malformed = "malformed message from the page";
  const std::string too_deep = "message from the page refused: nested deeper than 64 levels";
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: parsed
    std::string command;
    json args;
    std::optional<std::string> id;
  };
  const std::string longest_id(kMaxCallIdLength, 'i');
  const Case cases[] = {
      {"command with arguments", R"({"cmd":"echo","args":{"n":7}})", "", "echo", {{"n", 7}}},
      {"no arguments", R"({"cmd":"get_status"})", "", "get_status", json::object()},
      {"null arguments stay null for the router", R"({"cmd":"x","args":null})", "", "x", nullptr},
      {"deepest allowed",
       nested_message(kMaxMessageDepth - 2),
       "",
       "get_status",
       {{"x", json::parse(std::string(kMaxMessageDepth - 2, '[') + std::string(kMaxMessageDepth - 2, ']'))}}},
      {"one level too deep", nested_message(kMaxMessageDepth - 1), too_deep, "", nullptr},
      {"deep enough to overflow the stack", nested_message(100000), too_deep, "", nullptr},
      {"deep objects, never closed", std::string(100000, '{'), too_deep, "", nullptr},
      {"brackets inside strings do not count",
       R"({"cmd":"x","args":{"s":")" + std::string(1000, '[') + R"("}})",
       "",
       "x",
       {{"s", std::string(1000, '[')}}},
      {"not JSON", "{cmd:", malformed, "", nullptr},
      {"empty", "", malformed, "", nullptr},
      {"not an object", R"(["get_status"])", malformed, "", nullptr},
      {"command not a text", R"({"cmd":5})", malformed, "", nullptr},
      {"no command", R"({"args":{}})", malformed, "", nullptr},
      {"with its call id", R"({"cmd":"x","args":{},"id":"k1-7"})", "", "x", json::object(), "k1-7"},
      {"longest call id", R"({"cmd":"x","id":")" + longest_id + R"("})", "", "x", json::object(), longest_id},
      {"call id too long", R"({"cmd":"x","id":")" + longest_id + R"(i"})", malformed, "", nullptr},
      {"empty call id", R"({"cmd":"x","id":""})", malformed, "", nullptr},
      {"call id not a text", R"({"cmd":"x","id":7})", malformed, "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto message = parse_page_message(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(message.has_value());
      EXPECT_EQ(message.error().display(), c.error);
      continue;
    }
    ASSERT_TRUE(message.has_value()) << message.error().display();
    EXPECT_EQ(message->command, c.command);
    EXPECT_EQ(message->args, c.args);
    EXPECT_EQ(message->id, c.id);
  }
}

}  // namespace
}  // namespace plimo::framework
