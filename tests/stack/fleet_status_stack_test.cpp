// The real headless agent against the stand-in, its status period shortened: its status row
// arrives and advances, only its employee and the administrators see it, a kill -9 is told at the
// next start, and a workstation that stops reporting is listed as silent.
#include <gmock/gmock.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "backend/agent_version.h"
#include "backend/http_client.h"
#include "backend/request_parts.h"
#include "commands/auth_commands.h"
#include "stack/stack_fixture.h"
#include "support/agent_process.h"
#include "support/headless_process.h"
#include "support/sqlite_query.h"
#include "util/time_format.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Polls `ready` until it holds or `limit` has passed (a last resort on a loaded machine).
bool eventually(const std::function<bool()>& ready, std::chrono::seconds limit = 60s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

std::string read_file_or_empty(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) ? read_file(path) : std::string();
}

struct FleetStatusStack : StackFixture {
  void SetUp() override {
    StackFixture::SetUp();
    if (IsSkipped()) return;
    user_id = create_employee(fresh_email, fresh_password);
  }

  std::vector<std::string> agent_env() const {
    return {"CORVANE_TEST_BACKEND_ORIGIN=" + backend.origin, "CORVANE_TEST_SYNCER_MS=300",
            "CORVANE_TEST_STATUS_MS=1000", "CORVANE_TEST_HEARTBEAT_MS=500"};
  }

  // Signs the employee in and starts recording; answers the session id.
  std::string sign_in_and_record(AgentProcess& agent) {
    const auto login = agent.call("login", {{"email", fresh_email}, {"password", fresh_password}});
    EXPECT_TRUE(login.contains("ok")) << login.dump();
    if (!login.contains("ok")) return {};
    access_token = login["ok"]["access_token"].get<std::string>();
    const auto started =
        agent.call("start_monitoring", {{"accessToken", access_token}, {"userId", user_id}});
    EXPECT_TRUE(started.contains("ok")) << started.dump();
    if (!started.contains("ok")) return {};
    hostname = started["ok"]["computer_hostname"].get<std::string>();
    return started["ok"]["session_id"].get<std::string>();
  }

  std::string status(const std::string& columns) {
    return sql(
        fmt::format("select {} from agent_status where user_id = {}", columns, quote(user_id)));
  }

  // A signed-in employee's access token, from the password grant.
  std::string token_of(const std::string& email) {
    const auto session = login(services, email, fresh_password);
    EXPECT_TRUE(session.has_value()) << session.error();
    return session ? (*session)["access_token"].get<std::string>() : std::string();
  }

  HttpResponse rest(HttpMethod method, const std::string& path, const std::string& token,
                    std::optional<std::string> body = std::nullopt) {
    auto client = HttpClient::create(backend);
    EXPECT_TRUE(client.has_value());
    const HttpRequest request{
        method, backend.origin + path,
        body ? authenticated_json_headers(backend, token, "resolution=merge-duplicates")
             : authenticated_headers(backend, token),
        std::move(body)};
    auto response = client->send(request);
    EXPECT_TRUE(response.has_value()) << response.error();
    return response.value_or(HttpResponse{});
  }

  TempDir home;
  std::string user_id;
  std::string access_token;
  std::string hostname;
};

TEST_F(FleetStatusStack, StatusRowArrivesAdvancesAndIsTheEmployeesAlone) {
  AgentProcess agent(home.path(), agent_env());
  ASSERT_FALSE(sign_in_and_record(agent).empty());
  const auto outbox = agent_data_folder(home.path()) / "outbox.db";

  const auto signed_in = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return !status("1").empty(); }))
      << "no status row a minute after the sign-in";
  RecordProperty("status_after_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - signed_in)
                                      .count()));
  EXPECT_EQ(status("agent_version"), agent_version());
  EXPECT_EQ(status("computer_hostname"), hostname);
  EXPECT_EQ(status("os <> $$$$ and backend_source = $$test$$ and proxy_source is not null and "
                   "call_detection is not null and now() - last_seen_at < interval $$10 s$$"),
            "t");
  // The queue as the outbox holds it at a report (rows come and go with the syncer).
  std::string queued, in_outbox;
  EXPECT_TRUE(eventually([&] {
    queued = status("queued_rows");
    in_outbox = first_value(outbox, "SELECT COUNT(*) FROM outbox WHERE sync_attempts < 10");
    return queued == in_outbox && status("recording") == "t";
  })) << "queued_rows "
      << queued << ", outbox " << in_outbox;
  // The backend's Date gives the offset from the second report on: the same clock here.
  EXPECT_TRUE(eventually([&] {
    const auto offset = status("clock_offset_seconds");
    return !offset.empty() && std::abs(std::stoll(offset)) <= 2;
  })) << status("clock_offset_seconds");
  const auto first_seen = status("last_seen_at");
  EXPECT_TRUE(eventually([&] { return status("last_seen_at") != first_seen; }))
      << "last_seen_at stayed " << first_seen;

  // Another employee neither reads, writes nor forges in this employee's name.
  const std::string other_email = "other-" + fresh_email;
  create_employee(other_email, fresh_password);
  const auto other = token_of(other_email);
  auto read = rest(HttpMethod::Get, "/rest/v1/agent_status?user_id=eq." + user_id, other);
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.body.value_or(""), "[]");
  auto write =
      rest(HttpMethod::Post, "/rest/v1/agent_status", other,
           json{{"user_id", user_id}, {"computer_hostname", hostname}, {"queued_rows", 0}}.dump());
  EXPECT_EQ(write.status, 403) << write.body.value_or("");
  auto forged = rest(HttpMethod::Post, "/rest/v1/agent_incidents", other,
                     json{{"id", platform::new_uuid_v4()},
                          {"user_id", user_id},
                          {"computer_hostname", hostname},
                          {"kind", "unclean_exit"},
                          {"occurred_at", "2026-12-15T09:00:00+00:00"}}
                         .dump());
  EXPECT_EQ(forged.status, 403) << forged.body.value_or("");
  EXPECT_EQ(sql("select count(*) from agent_incidents where user_id = " + quote(user_id)), "0");
  EXPECT_EQ(agent.quit(), 0);
  EXPECT_FALSE(std::filesystem::exists(agent_data_folder(home.path()) / "running.json"))
      << "a clean end leaves no marker";
}

TEST_F(FleetStatusStack, AKilledAgentIsToldAtItsNextStart) {
  const auto marker = agent_data_folder(home.path()) / "running.json";
  std::string session;
  UtcTime killed_at;
  {
    AgentProcess agent(home.path(), agent_env());
    session = sign_in_and_record(agent);
    ASSERT_FALSE(session.empty());
    ASSERT_TRUE(eventually([&] {
      return sql("select count(*) from work_sessions where id = " + quote(session)) == "1" &&
             read_file_or_empty(marker).find("\"recording\":true") != std::string::npos;
    })) << "the session never reached the backend, or the marker never said it was recording";
    agent.kill_now();
    killed_at = platform::system_clock().now_utc();
  }
  AgentProcess again(home.path(), agent_env());
  const auto login = again.call("login", {{"email", fresh_email}, {"password", fresh_password}});
  ASSERT_TRUE(login.contains("ok")) << login.dump();
  const auto incident = [&](const std::string& column) {
    return sql(
        fmt::format("select {} from agent_incidents where user_id = {} and kind = "
                    "$$unclean_exit$$ and computer_hostname = {}",
                    column, quote(user_id), quote(hostname)));
  };
  ASSERT_TRUE(eventually([&] { return !incident("1").empty(); }))
      << "no unclean_exit incident a minute after the restart";
  EXPECT_EQ(incident("count(*)"), "1");
  EXPECT_EQ(incident("detail->>$$recording$$"), "true");
  const auto last_alive = parse_rfc3339(incident("detail->>$$last_alive_at$$"));
  ASSERT_TRUE(last_alive.has_value()) << incident("detail");
  // Marked every 500 ms; a loaded machine may lag some seconds.
  EXPECT_LE(last_alive->instant, killed_at);
  EXPECT_GT(last_alive->instant, killed_at - 10s);

  // The day's session is taken up.
  const auto active = again.call(
      "get_active_session", {{"accessToken", login["ok"]["access_token"]}, {"userId", user_id}});
  ASSERT_TRUE(active.contains("ok")) << active.dump();
  EXPECT_EQ(active["ok"]["session_id"], session);
  EXPECT_EQ(again.quit(), 0);
}

TEST_F(FleetStatusStack, AWorkstationThatStopsReportingIsListedAsSilent) {
  {
    AgentProcess agent(home.path(), agent_env());
    const auto login = agent.call("login", {{"email", fresh_email}, {"password", fresh_password}});
    ASSERT_TRUE(login.contains("ok")) << login.dump();
    ASSERT_TRUE(eventually([&] { return !status("1").empty(); })) << "no status row";
    EXPECT_EQ(agent.quit(), 0);
  }
  const std::string admin_email = "admin-" + fresh_email;
  sql("select devstack.create_user(" + quote(admin_email) + ", " + quote(fresh_password) +
      ", $$Admin$$, $$admin$$)");
  const auto admin = token_of(admin_email);
  // Every agent of this machine reports under its host name: this one's row gets one of its own.
  const std::string silent_host = "POSTE-" + platform::new_uuid_v4().substr(0, 8);
  const auto set_seen = [&](const std::string& when) {
    sql("alter table agent_status disable trigger agent_status_seen_now; update agent_status set "
        "computer_hostname = " +
        quote(silent_host) + ", last_seen_at = " + when + " where user_id = " + quote(user_id) +
        "; alter table agent_status enable trigger agent_status_seen_now");
  };
  const auto listed = [&] {
    auto reply = rest(HttpMethod::Get,
                      "/rest/v1/silent_workstations?select=last_user_id,agent_version"
                      "&computer_hostname=eq." +
                          silent_host,
                      admin);
    EXPECT_EQ(reply.status, 200);
    return json::parse(reply.body.value_or("null"), nullptr, false);
  };
  set_seen("now() - interval $$2 days$$");
  EXPECT_EQ(
      listed(),
      json::array({{{"last_user_id", user_id}, {"agent_version", std::string(agent_version())}}}));
  // Employees see no list, not even their own workstation on it.
  auto own =
      rest(HttpMethod::Get, "/rest/v1/silent_workstations?computer_hostname=eq." + silent_host,
           token_of(fresh_email));
  EXPECT_EQ(own.body.value_or(""), "[]");
  set_seen("now() - interval $$1 minute$$");
  EXPECT_EQ(listed(), json::array()) << "a fresh status is not silent";
}

}  // namespace
}  // namespace corvane::testing
