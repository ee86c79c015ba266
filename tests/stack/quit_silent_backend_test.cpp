// The real headless agent, signed in and recording, its backend then accepting connections and
// never answering: the end of its input, SIGTERM or SIGHUP ends it within seconds, with the
// commands that were waiting on the network cancelled and the session's close queued.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/agent_process.h"
#include "support/headless_process.h"
#include "support/scripted_server.h"
#include "support/sqlite_query.h"
#include "support/temp_dir.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

ScriptedResponse reply(int status, std::string body,
                       std::chrono::milliseconds delay = std::chrono::milliseconds{0}) {
  ScriptedResponse response;
  response.status = status;
  response.body = std::move(body);
  response.delay = delay;
  return response;
}

enum class Ending { EndOfInput, Sigterm, Sighup };

struct QuitOnASilentBackend : ::testing::TestWithParam<Ending> {};

TEST_P(QuitOnASilentBackend, GoneWithinSecondsAndItsCloseGoesOnceTheNetworkIsBack) {
  TempDir home;
  std::atomic<bool> silent{false};
  ScriptedServer server([&](const RecordedRequest& r) -> ScriptedResponse {
    // Connection accepted, request read, no answer: ended only by the agent or the server's end.
    if (silent) return reply(200, "[]", 1h);
    if (r.path() == "/auth/v1/token") {
      return reply(200, R"({"access_token":"tok-1","refresh_token":"rt-1","expires_in":3600,)"
                        R"("user":{"id":"user-1","email":"ana@corvane.test"}})");
    }
    if (r.path() == "/rest/v1/users") {
      return reply(200, R"([{"id":"user-1","email":"ana@corvane.test","full_name":"Ana",)"
                        R"("role":"employee"}])");
    }
    if (r.method == "GET") return reply(200, "[]");
    return reply(201, "");
  });
  AgentProcess agent(home.path(), {"CORVANE_TEST_BACKEND_ORIGIN=" + server.origin(),
                                   "CORVANE_TEST_SYNCER_MS=3600000"});
  const auto login = agent.call("login", {{"email", "ana@corvane.test"}, {"password", "secret-1"}});
  ASSERT_TRUE(login.contains("ok")) << login.dump();
  const auto started =
      agent.call("start_monitoring", {{"accessToken", "tok-1"}, {"userId", "user-1"}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  const auto session = started["ok"]["session_id"].get<std::string>();

  // The agent's status reports come and go on their own: only the commands' requests count.
  const auto command_requests = [&server] {
    return std::ranges::count_if(server.requests(), [](const RecordedRequest& r) {
      return r.path() != "/rest/v1/agent_status";
    });
  };
  silent = true;
  const auto before = command_requests();
  agent.send("check_consent", {{"accessToken", "tok-1"}, {"userId", "user-1"}});
  agent.send("verify_admin_pin", {{"accessToken", "tok-1"}, {"pin", "123456"}});
  // Both reached the backend before the quit.
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (command_requests() < before + 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  ASSERT_GE(command_requests(), before + 2) << "the two requests never reached the backend";

  const auto quitting = std::chrono::steady_clock::now();
  const bool gone =
      GetParam() == Ending::EndOfInput
          ? agent.quit_within(10s)
          : agent.signal_within(GetParam() == Ending::Sigterm ? SIGTERM : SIGHUP, 10s);
  ASSERT_TRUE(gone) << "the agent was still running 10 s after it was asked to end";
  // Reported, not asserted: the bound above is the one that holds on a loaded machine.
  ::testing::Test::RecordProperty(
      "exit_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - quitting)
                                      .count()));

  const auto log = read_file(agent_data_folder(home.path()) / "agent.log");
  EXPECT_THAT(log, ::testing::HasSubstr("check_consent"));
  EXPECT_THAT(log, ::testing::HasSubstr("verify_admin_pin"));
  EXPECT_THAT(log, ::testing::HasSubstr("Session " + session + " enqueued for close on exit"));
  EXPECT_THAT(log, ::testing::HasSubstr("Agent shutting down"));
  const auto outbox = agent_data_folder(home.path()) / "outbox.db";
  EXPECT_EQ(first_value(outbox,
                        "SELECT json_type(payload, '$.ended_at') FROM outbox WHERE "
                        "table_name = 'work_sessions' AND target_id = '" +
                            session + "'"),
            "text");

  // Started again once the network is back: the session's close goes with its totals and
  // nothing stays queued.
  silent = false;
  AgentProcess again(home.path(), {"CORVANE_TEST_BACKEND_ORIGIN=" + server.origin(),
                                   "CORVANE_TEST_SYNCER_MS=200"});
  const auto restored = again.call("refresh_session", {{"refreshToken", "rt-1"}});
  ASSERT_TRUE(restored.contains("ok")) << restored.dump();
  const auto emptied = std::chrono::steady_clock::now() + 60s;
  while (first_value(outbox, "SELECT COUNT(*) FROM outbox") != "0" &&
         std::chrono::steady_clock::now() < emptied) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(first_value(outbox, "SELECT COUNT(*) FROM outbox"), "0")
      << "rows still queued a minute after the restart";
  const auto sent = server.requests();
  EXPECT_TRUE(std::ranges::any_of(sent, [&](const RecordedRequest& r) {
    return r.path() == "/rest/v1/work_sessions" && r.method != "GET" &&
           r.body.find(session) != std::string::npos &&
           r.body.find("\"ended_at\":\"") != std::string::npos &&
           r.body.find("total_active_seconds") != std::string::npos;
  })) << "the session's close never reached the backend";
  EXPECT_EQ(again.quit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Endings, QuitOnASilentBackend,
                         ::testing::Values(Ending::EndOfInput, Ending::Sigterm, Ending::Sighup),
                         [](const auto& info) {
                           switch (info.param) {
                             case Ending::EndOfInput:
                               return std::string("EndOfInput");
                             case Ending::Sigterm:
                               return std::string("Sigterm");
                             case Ending::Sighup:
                               return std::string("Sighup");
                           }
                           return std::string();
                         });

}  // namespace
}  // namespace corvane::testing
