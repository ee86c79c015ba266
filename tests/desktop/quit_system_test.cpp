// The real desktop agent, signed in and recording, its backend then accepting connections and
// never answering: SIGTERM ends it within seconds, with the commands that were waiting on the
// network cancelled and the session's close queued; started again once the network is back, it
// delivers that close with the session's totals and nothing stays queued.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <sstream>

#include "desktop/desktop_fixture.h"
#include "desktop/webdriver_client.h"
#include "support/scripted_server.h"
#include "support/sqlite_query.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Posts one message on the command channel and answers the raw reply.
constexpr const char* kPostAndWait = R"(
  const done = arguments[arguments.length - 1];
  window.webkit.messageHandlers.ipc.postMessage({cmd: arguments[0], args: arguments[1]})
    .then(r => done(r === undefined ? null : r), e => done({rejected: String(e)}));)";
// Posts one message and returns at once: its answer is left to come (or not).
constexpr const char* kPostOnly = R"(
  window.webkit.messageHandlers.ipc.postMessage({cmd: arguments[0], args: arguments[1]});
  return true;)";

ScriptedResponse reply(int status, std::string body,
                       std::chrono::milliseconds delay = std::chrono::milliseconds{0}) {
  ScriptedResponse response;
  response.status = status;
  response.body = std::move(body);
  response.delay = delay;
  return response;
}

// The process `parent` started as `name` (its command name), or 0.
pid_t child_named(pid_t parent, const std::string& name) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    char state = 0;
    pid_t ppid = 0;
    std::istringstream rest(stat.substr(close + 2));
    rest >> state >> ppid;
    if (ppid == parent && state != 'Z' && stat.substr(open + 1, close - open - 1) == name) {
      return std::atoi(stat.c_str());
    }
  }
  return 0;
}

// Gone, or a zombie that its parent has not reaped yet.
bool process_gone(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return true;
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

class DesktopQuitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TestDesktop::get().ready()) GTEST_SKIP() << TestDesktop::get().skip_reason();
    if (command_output("command -v WebKitWebDriver").empty()) {
      GTEST_SKIP() << "WebKitWebDriver missing (bash scripts/setup-deps desktop)";
    }
  }

  json post(const std::string& cmd, const json& args) {
    return driver_client_->async_script(kPostAndWait, json::array({cmd, args}));
  }

  TempDir dir;
  AgentRun run{dir.path()};
  std::unique_ptr<ChildProcess> driver_;
  std::unique_ptr<WebDriverClient> driver_client_;
};

TEST_F(DesktopQuitTest, SigtermOnASilentBackendEndsItWithinSecondsAndTheCloseGoesLater) {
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
  const int port = free_loopback_port();
  driver_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"WebKitWebDriver", "--port=" + std::to_string(port)},
      run.env({"CORVANE_AUTOMATION=1", "CORVANE_TEST_BACKEND_ORIGIN=" + server.origin(),
               "CORVANE_TEST_SYNCER_MS=3600000"}),
      dir / "webdriver.log");
  driver_client_ = std::make_unique<WebDriverClient>("http://127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(wait_until([&] { return driver_client_->ready(); }, 20s))
      << read_file(dir / "webdriver.log");
  ASSERT_TRUE(driver_client_->start_session(CORVANE_AGENT_BIN))
      << read_file(dir / "webdriver.log") << run.console();
  const pid_t agent = child_named(driver_->pid(), "corvane-agent");
  ASSERT_NE(agent, 0) << "no agent under WebKitWebDriver";

  const auto login = post("login", {{"email", "ana@corvane.test"}, {"password", "secret-1"}});
  ASSERT_TRUE(login.contains("ok")) << login.dump() << run.log();
  const auto saved =
      post("save_credentials", {{"email", "ana@corvane.test"}, {"refreshToken", "rt-1"}});
  ASSERT_TRUE(saved.contains("ok")) << saved.dump();
  const auto started = post("start_monitoring", {{"accessToken", "tok-1"}, {"userId", "user-1"}});
  ASSERT_TRUE(started.contains("ok")) << started.dump() << run.log();
  const auto session = started["ok"]["session_id"].get<std::string>();

  silent = true;
  const auto before = server.requests().size();
  driver_client_->script(
      kPostOnly,
      json::array({"check_consent", json{{"accessToken", "tok-1"}, {"userId", "user-1"}}}));
  driver_client_->script(
      kPostOnly,
      json::array({"verify_admin_pin", json{{"accessToken", "tok-1"}, {"pin", "123456"}}}));
  ASSERT_TRUE(wait_until([&] { return server.requests().size() >= before + 2; }, 30s))
      << "the two requests never reached the backend";

  const auto quitting = std::chrono::steady_clock::now();
  ::kill(agent, SIGTERM);
  ASSERT_TRUE(wait_until([&] { return process_gone(agent); }, 10s))
      << "the agent was still running 10 s after SIGTERM\n"
      << run.log();
  // Reported, not asserted: the bound above is the one that holds on a loaded machine.
  ::testing::Test::RecordProperty(
      "exit_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - quitting)
                                      .count()));
  driver_.reset();

  const auto log = run.log();
  EXPECT_THAT(log, ::testing::HasSubstr("check_consent"));
  EXPECT_THAT(log, ::testing::HasSubstr("verify_admin_pin"));
  EXPECT_THAT(log, ::testing::HasSubstr("Session " + session + " enqueued for close on exit"));
  EXPECT_THAT(log, ::testing::HasSubstr("Agent shutting down"));
  const auto outbox = run.data_folder() / "outbox.db";
  EXPECT_EQ(first_value(outbox,
                        "SELECT json_type(payload, '$.ended_at') FROM outbox WHERE "
                        "table_name = 'work_sessions' AND target_id = '" +
                            session + "'"),
            "text");

  // Started again once the network is back: its page restores the stored sign-in, and the
  // session's close goes with its totals; nothing stays queued.
  silent = false;
  auto again = run.start(
      {}, {"CORVANE_TEST_BACKEND_ORIGIN=" + server.origin(), "CORVANE_TEST_SYNCER_MS=200"});
  EXPECT_TRUE(
      wait_until([&] { return first_value(outbox, "SELECT COUNT(*) FROM outbox") == "0"; }, 60s))
      << "rows still queued a minute after the restart: "
      << first_value(outbox, "SELECT group_concat(table_name || ' ' || operation) FROM outbox")
      << "\n"
      << run.log();
  const auto sent = server.requests();
  EXPECT_TRUE(std::ranges::any_of(sent, [&](const RecordedRequest& r) {
    return r.path() == "/rest/v1/work_sessions" && r.method != "GET" &&
           r.body.find(session) != std::string::npos &&
           r.body.find("\"ended_at\":\"") != std::string::npos &&
           r.body.find("total_active_seconds") != std::string::npos;
  })) << "the session's close never reached the backend";
  again->signal(SIGTERM);
  EXPECT_EQ(again->wait_exit(30s), 0) << run.log();
}

}  // namespace
}  // namespace corvane::testing
