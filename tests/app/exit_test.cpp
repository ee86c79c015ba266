// Quitting or signing out while the backend does not answer: every request in progress ends
// through its own cancellation (the scripted backend stalls as a silent server does, ending a
// request only by its stop or its limits), the running commands are cancelled rather than
// awaited, and nothing a command does lands after the exit's own close of the session.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>

#include "app/agent_commands.h"
#include "app/startup.h"
#include "record/export_destination.h"
#include "support/environment.h"
#include "support/sim_app.h"
#include "support/sqlite_query.h"
#include "support/thread_sync.h"

namespace corvane {
namespace {

using SimResult = std::expected<platform::HttpResponse, std::string>;

SimResult answer(long status, std::string body) {
  return platform::HttpResponse{status, std::move(body), "application/json"};
}

struct ExitTest : ::testing::Test {
  testing::SimApp sim;
  CommandTable commands;
  std::promise<CommandResult> reply;

  void SetUp() override {
    testing::set_env(testing::kDataHomeVariable, sim.dir.path().string());
    register_agent_commands(commands, sim.app, {});
    sim.app.token_manager->set_tokens("tok-1", "rt-1", 3600, "user-1", "ana@corvane.test");
    ASSERT_TRUE(run_startup(sim.app, {}));
  }
  void TearDown() override { testing::unset_env(testing::kDataHomeVariable); }

  std::filesystem::path outbox() const { return sim.dir / "com.corvane.test" / "outbox.db"; }
};

// A year-long export: the backend always has another page.
TEST_F(ExitTest, QuittingDuringAnExportCancelsItAndLeavesNoFileBehind) {
  const auto path = sim.dir / "mon-releve.json";
  sim.app.export_destinations.allow(path);
  testing::Latch reading(1);
  std::atomic<int> next_row{0};
  sim.sim.http->set_handler([&](const platform::HttpRequest& r) -> SimResult {
    if (r.url.find("/rest/v1/users") != std::string::npos) {
      return answer(200, R"([{"id":"user-1","email":"ana@corvane.test","full_name":"Ana"}])");
    }
    if (r.url.find("/rest/v1/work_sessions") == std::string::npos) return answer(200, "[]");
    nlohmann::json page = nlohmann::json::array();
    for (int i = 0; i < 500; ++i) {
      const int n = next_row++;
      page.push_back({{"id", fmt::format("s-{:08}", n)},
                      {"user_id", "user-1"},
                      {"started_at", fmt::format("2024-01-01T00:00:00.{:06}+00:00", n % 1000000)}});
    }
    reading.count_down();
    return answer(200, page.dump());
  });
  auto future = reply.get_future();
  commands.dispatch("export_my_data",
                    {{"accessToken", "tok-1"}, {"format", "json"}, {"path", path.string()}},
                    [this](CommandResult r) { reply.set_value(std::move(r)); });
  reading.wait();

  run_exit_handler(sim.app, commands);
  ASSERT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  const auto exported = future.get();
  ASSERT_FALSE(exported.has_value());
  EXPECT_THAT(exported.error(), ::testing::HasSubstr("Request cancelled"));
  EXPECT_FALSE(std::filesystem::exists(path));
  for (const auto& entry : std::filesystem::directory_iterator(sim.dir.path()))
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
  EXPECT_THAT(sim.captured.lines(), ::testing::Contains("INFO exit: Agent shutting down"));
}

// start_monitoring waits on the backend when the agent is quit: its lookup is cancelled, and the
// session it then opens is the one the exit closes, not one left open after it.
TEST_F(ExitTest, QuittingDuringASlowStartMonitoringClosesTheSessionItOpens) {
  testing::Latch looking_up(1);
  std::atomic<bool> lookup_cancelled{false};
  sim.sim.http->set_handler([&](const platform::HttpRequest& r) -> SimResult {
    if (r.url.find("started_at=gt.") != std::string::npos) {
      looking_up.count_down();
      lookup_cancelled = platform::SimHttpTransport::stall();
      return std::unexpected(std::string("Timeout was reached"));
    }
    if (r.method == platform::HttpMethod::Get) return answer(200, "[]");
    return answer(503, "down");  // the last delivery keeps everything queued for the check
  });
  auto future = reply.get_future();
  commands.dispatch("start_monitoring", {{"accessToken", "tok-1"}, {"userId", "user-1"}},
                    [this](CommandResult r) { reply.set_value(std::move(r)); });
  looking_up.wait();

  run_exit_handler(sim.app, commands);
  ASSERT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  const auto started = future.get();
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(lookup_cancelled) << "the open-session lookup ended only through its stall limit";
  const auto id = (*started)["session_id"].get<std::string>();

  const auto lines = sim.captured.lines();
  const auto at = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  EXPECT_LT(at("INFO session: Created new session " + id),
            at("INFO exit: Session " + id + " enqueued for close on exit"));
  EXPECT_LT(at("INFO exit: Session " + id + " enqueued for close on exit"),
            at("INFO exit: Agent shutting down"));
  EXPECT_LT(at("INFO exit: Agent shutting down"), static_cast<std::ptrdiff_t>(lines.size()));
  // One session, closed: nothing opened after the exit's close.
  EXPECT_EQ(testing::first_value(outbox(),
                                 "SELECT group_concat(target_id || ':' || operation || ':' || "
                                 "json_type(payload, '$.ended_at')) FROM outbox WHERE "
                                 "table_name = 'work_sessions'"),
            id + ":INSERT:text");
}

// Commands waiting on a backend that accepted their connections and never answers: the exit
// cancels them instead of waiting for the network, and says so in the log.
TEST_F(ExitTest, QuittingCancelsEveryCommandWaitingOnASilentBackend) {
  const std::vector<std::string> waiting = {"get_active_session", "check_consent",
                                            "verify_admin_pin"};
  testing::Latch in_flight(static_cast<std::ptrdiff_t>(waiting.size()));
  std::atomic<int> cancelled{0};
  std::atomic<int> timed_out{0};
  sim.sim.http->set_handler([&](const platform::HttpRequest& r) -> SimResult {
    // The agent's status reports and privacy reads come and go on their own: only the commands'
    // requests count.
    if (r.url.ends_with("/rest/v1/agent_status")) return answer(201, "");
    if (r.url.find("/rest/v1/privacy_settings") != std::string::npos) {
      return answer(200, R"([{"record_window_titles":true}])");
    }
    in_flight.count_down();
    ++(platform::SimHttpTransport::stall() ? cancelled : timed_out);
    return std::unexpected(std::string("Timeout was reached"));
  });
  std::vector<std::promise<CommandResult>> replies(waiting.size());
  const nlohmann::json args = {{"accessToken", "tok-1"}, {"userId", "user-1"}, {"pin", "123456"}};
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    commands.dispatch(waiting[i], args,
                      [&reply = replies[i]](CommandResult r) { reply.set_value(std::move(r)); });
  }
  in_flight.wait();

  run_exit_handler(sim.app, commands);
  // Each command answers once its request has ended. How long it then takes to unwind depends on
  // the machine's load, which the exit handler's wind-down period cannot promise: what matters
  // here is that every request ended through its cancellation, never through its limits.
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    ASSERT_EQ(replies[i].get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << waiting[i] << " never answered";
  }
  EXPECT_EQ(cancelled.load(), 3);
  EXPECT_EQ(timed_out.load(), 0) << "a request ended only through its limits";
  const auto lines = sim.captured.lines();
  const auto cancelled_line = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("WARN exit: Cancelled at exit: ");
  });
  ASSERT_NE(cancelled_line, lines.end()) << ::testing::PrintToString(lines);
  for (const auto& name : waiting)
    EXPECT_THAT(*cancelled_line, ::testing::HasSubstr(name));
  EXPECT_THAT(lines, ::testing::Contains("INFO exit: Agent shutting down"));
}

// A sign-out on a silent backend, with the token due for a refresh: the refresh inside its last
// delivery ends with the delivery's bound and the GoTrue call with its own, and the employee's
// row stays queued under them.
TEST_F(ExitTest, SigningOutOnASilentBackendEndsWithinItsBound) {
  // No background pass holds the delivery turn: the sign-out's own pass makes the refresh.
  sim.app.background.stop_and_join();
  sim.app.token_manager->set_tokens("tok-1", "rt-1", 0, "user-1", "ana@corvane.test");
  ASSERT_TRUE(sim.app.outbox->enqueue("activity_heartbeats", "INSERT", "hb-1", R"({"id":"hb-1"})",
                                      "user-1"));
  std::atomic<int> refreshes_cancelled{0};
  std::atomic<int> refreshes_timed_out{0};
  std::atomic<int> sign_outs{0};
  sim.sim.http->set_handler([&](const platform::HttpRequest& r) -> SimResult {
    const bool cut = platform::SimHttpTransport::stall();
    if (r.url.find("grant_type=refresh_token") != std::string::npos)
      ++(cut ? refreshes_cancelled : refreshes_timed_out);
    if (r.url.ends_with("/auth/v1/logout")) ++sign_outs;
    return std::unexpected(std::string("Timeout was reached"));
  });
  auto future = reply.get_future();
  commands.dispatch("logout", {{"accessToken", "tok-1"}},
                    [this](CommandResult r) { reply.set_value(std::move(r)); });
  ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "the sign-out's answer";
  const auto signed_out = future.get();
  ASSERT_TRUE(signed_out) << signed_out.error();
  EXPECT_EQ((*signed_out)["records_waiting"], 1);
  EXPECT_GE(refreshes_cancelled.load(), 1);
  EXPECT_EQ(refreshes_timed_out.load(), 0) << "the refresh ended only through its own limit";
  EXPECT_EQ(sign_outs.load(), 1);
  EXPECT_FALSE(sim.app.token_manager->user_id());
  EXPECT_EQ(
      testing::first_value(outbox(), "SELECT owner_user_id || ':' || sync_status FROM outbox"),
      "user-1:pending");
}

}  // namespace
}  // namespace corvane
