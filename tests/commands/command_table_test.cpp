#include "commands/command_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "support/thread_sync.h"

namespace corvane {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// Collects the one answer of a dispatch.
struct Answer {
  std::promise<CommandResult> promise;
  std::future<CommandResult> future = promise.get_future();
  CommandTable::Reply reply() {
    return [this](CommandResult r) { promise.set_value(std::move(r)); };
  }
  CommandResult get() { return future.get(); }
};

struct CommandTableTest : ::testing::Test {
  CommandTable table;
  std::atomic<int> login_runs{0};

  void SetUp() override {
    table.add({"login",
               {"email", "password"},
               RunMode::Direct,
               [this](const CommandArgs& a) -> CommandResult {
                 ++login_runs;
                 return nlohmann::ordered_json{{"email", a["email"]}, {"password", a["password"]}};
               }});
  }
};

TEST_F(CommandTableTest, RefusesBadCallsBeforeTheBodyRuns) {
  const struct {
    const char* name;
    json args;
    const char* error_part;
  } cases[] = {
      {"login", {{"email", "a@b.c"}}, "password"},
      {"login", {{"email", "a@b.c"}, {"password", 123456}}, "password"},
      {"login", {{"email", nullptr}, {"password", "x"}}, "email"},
      {"login", json::array(), "email"},
      {"Login", {{"email", "a"}, {"password", "b"}}, "Login"},
      {"nope", json::object(), "nope"},
  };
  for (const auto& c : cases) {
    Answer answer;
    table.dispatch(c.name, c.args, answer.reply());
    const auto result = answer.get();
    ASSERT_FALSE(result) << c.name << " " << c.args.dump();
    EXPECT_THAT(result.error(), HasSubstr(c.error_part)) << c.args.dump();
  }
  EXPECT_EQ(login_runs, 0);
}

TEST_F(CommandTableTest, IgnoresExtraMembers) {
  Answer answer;
  table.dispatch("login", {{"email", "a@b.c"}, {"password", "pw"}, {"extra", 1}, {"more", {1, 2}}},
                 answer.reply());
  const auto result = answer.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->dump(), R"({"email":"a@b.c","password":"pw"})");
}

TEST_F(CommandTableTest, AnOptionalArgumentMayBeMissingOrNullButNotAnotherType) {
  table.add({"day", {"date", "accessToken?"}, RunMode::Direct, [](const CommandArgs& a) {
               return CommandResult(nlohmann::ordered_json(a["date"] + "|" + a["accessToken"]));
             }});
  const std::pair<json, CommandResult> cases[] = {
      {{{"date", "d"}}, nlohmann::ordered_json("d|")},
      {{{"date", "d"}, {"accessToken", nullptr}}, nlohmann::ordered_json("d|")},
      {{{"date", "d"}, {"accessToken", "t"}}, nlohmann::ordered_json("d|t")},
      {{{"date", "d"}, {"accessToken", 1}},
       std::unexpected(
           std::string("invalid args for command day: argument accessToken must be a string"))},
      {{{"accessToken", "t"}},
       std::unexpected(std::string("invalid args for command day: missing required key date"))},
  };
  for (const auto& [args, expected] : cases) {
    Answer answer;
    table.dispatch("day", args, answer.reply());
    EXPECT_EQ(answer.get(), expected) << args;
  }
}

TEST_F(CommandTableTest, DirectAnswersWhileTwoAsyncCommandsAreBusy) {
  testing::Latch both_started(2);
  testing::BinarySemaphore release(false);
  table.add({"slow", {}, RunMode::Async, [&](const CommandArgs&) -> CommandResult {
               both_started.count_down();
               release.acquire();
               release.release();  // let the other one go too
               return nlohmann::ordered_json("done");
             }});
  table.add({"quick", {}, RunMode::Direct, [](const CommandArgs&) -> CommandResult {
               return nlohmann::ordered_json(1);
             }});

  Answer slow1, slow2, quick;
  table.dispatch("slow", json::object(), slow1.reply());
  table.dispatch("slow", json::object(), slow2.reply());
  both_started.wait();  // both async bodies run at the same time
  table.dispatch("quick", json::object(), quick.reply());
  ASSERT_EQ(quick.future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(quick.get()->dump(), "1");
  EXPECT_EQ(slow1.future.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  release.release();
  EXPECT_EQ(slow1.get()->dump(), R"("done")");
  EXPECT_EQ(slow2.get()->dump(), R"("done")");
  table.wait_idle();
}

// At exit: the running command is asked to stop and waited for, and nothing starts afterwards.
TEST_F(CommandTableTest, ShutDownCancelsTheRunningCommandsWaitsForThemAndRefusesLaterCalls) {
  testing::Latch started(1);
  std::atomic<bool> finished{false};
  table.add({"export", {}, RunMode::Async, [&](const CommandArgs& a) -> CommandResult {
               started.count_down();
               while (!a.cancel()->sleep_for(std::chrono::hours(1))) {
               }
               finished = true;
               return std::unexpected(std::string("cancelled"));
             }});
  Answer running;
  table.dispatch("export", json::object(), running.reply());
  started.wait();
  EXPECT_FALSE(table.stopping().requested());

  table.shut_down();
  EXPECT_TRUE(finished);
  ASSERT_EQ(running.future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(running.get().error(), "cancelled");

  for (const char* name : {"export", "login"}) {
    Answer refused;
    table.dispatch(name, {{"email", "a"}, {"password", "b"}}, refused.reply());
    const auto result = refused.get();
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error(),
              std::string("Command ") + name + " refused: the agent is shutting down");
  }
  EXPECT_EQ(login_runs, 0);
  table.shut_down();  // again: nothing left to do
}

TEST_F(CommandTableTest, AnEscapedExceptionBecomesAnErrorText) {
  table.add({"broken", {}, RunMode::Async, [](const CommandArgs&) -> CommandResult {
               throw std::runtime_error("bug");
             }});
  Answer answer;
  table.dispatch("broken", json::object(), answer.reply());
  const auto result = answer.get();
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), HasSubstr("bug"));
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

TEST(CommandTableWorkers, AWorkerThatCannotStartIsAnsweredAndNotWaitedFor) {
  CommandTable table([](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  table.add({"slow", {}, RunMode::Async, [](const CommandArgs&) -> CommandResult { return 1; }});
  std::optional<CommandResult> answer;
  table.dispatch("slow", nlohmann::json::object(), [&](CommandResult r) { answer = std::move(r); });
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->has_value());
  EXPECT_THAT(answer->error(), ::testing::StartsWith("Could not start command slow: "));
  table.wait_idle();  // returns: nothing is counted as running
}

}  // namespace
}  // namespace corvane
