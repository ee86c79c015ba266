#include <gmock/gmock.h>

#include <set>

#include "support/agent_consent.h"
#include "syncer_stack/syncer_stack_fixture.h"
#include "workday_stack/workday_fixture.h"

namespace corvane::testing {
namespace {

// The headless agent against a gateway of the test's own in front of the stand-in: an employee
// signs in and consents, the agent quits, the gateway goes down, the agent starts again. Runs
// under scripts/test-syncer-stack, whose stand-in may have its gateways stopped.
struct OfflineStartStack : WorkdayStackFixture {
  void SetUp() override {
    if (env_or_empty("CORVANE_SYNCER_STACK") != "1") {
      GTEST_SKIP() << "run by scripts/test-syncer-stack against a stand-in of its own";
    }
    WorkdayStackFixture::SetUp();
  }

  static int gateway_port() { return std::stoi(env_or_empty("CORVANE_SYNCER_STACK_SPARE_PORT")); }

  static int count_events(const AgentProcess& agent, std::string_view name) {
    int n = 0;
    for (const auto& e : agent.events())
      n += e["event"] == name ? 1 : 0;
    return n;
  }

  // Signs `who` in and records their consent to the current consent form.
  static void consent(AgentProcess& agent, const Employee& who) {
    sign_in_and_consent(agent, who.email, who.password, who.id, "POSTE-OFFLINE");
  }

  // The interface's restore at a start without network: answered with the stored identity.
  static void restore_offline(AgentProcess& agent, const Employee& who) {
    const auto stored = agent.call("load_credentials", json::object());
    ASSERT_TRUE(stored.contains("ok") && stored["ok"].is_object()) << stored.dump();
    const auto restored =
        agent.call("refresh_session", {{"refreshToken", stored["ok"]["refresh_token"]}});
    ASSERT_TRUE(restored.contains("ok")) << restored.dump();
    EXPECT_EQ(restored["ok"]["offline"], true);
    EXPECT_EQ(restored["ok"]["user"]["id"], who.id);
    EXPECT_EQ(restored["ok"]["user"]["email"], who.email);
  }

  // Every queued row as "table target owner user_id", one per row.
  static std::vector<std::vector<std::string>> queued_rows(const TempDir& workstation) {
    const auto text = first_value(
        outbox_file(workstation),
        "select group_concat(table_name || ' ' || target_id || ' ' || owner_user_id || ' ' || "
        "coalesce(json_extract(payload, '$.user_id'), '-'), char(10)) from outbox "
        "where operation = 'INSERT'");
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::vector<std::string> row;
      for (std::string w; words >> w;)
        row.push_back(w);
      rows.push_back(row);
    }
    return rows;
  }
};

// A session the backend still holds open from an earlier start the same day (the agent crashed
// after delivering it): the offline start creates its own, the backend refuses that one as a
// conflict when the network returns, and the syncer adopts the open one.
TEST_F(OfflineStartStack, ASessionLeftOpenOnTheBackendIsAdoptedWhenTheNetworkReturns) {
  OwnGateway gateway(gateway_port(), 3600);
  const auto env = agent_env(gateway.origin());
  const auto who = new_employee();
  TempDir workstation;
  BusyUser user;
  std::string open_id;
  {
    SCOPED_TRACE("an earlier start the same day, ended by a crash");
    AgentProcess agent(workstation.path(), env);
    consent(agent, who);
    if (HasFatalFailure()) return;
    const auto token = agent.call("current_session", json::object())["ok"]["access_token"];
    const auto started =
        agent.call("start_monitoring", {{"accessToken", token}, {"userId", who.id}});
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    open_id = started["ok"]["session_id"];
    ASSERT_TRUE(wait_for_empty_queue(agent, kSettlingPasses)) << outbox_rows(workstation);
    agent.kill_now();
  }
  ASSERT_EQ(
      sql("select count(*) from work_sessions where ended_at is null and id = " + quote(open_id)),
      "1");

  gateway.stop();
  AgentProcess agent(workstation.path(), env);
  restore_offline(agent, who);
  if (HasFatalFailure()) return;
  const auto monitoring = agent.call("start_monitoring", {{"accessToken", ""}, {"userId", who.id}});
  ASSERT_TRUE(monitoring.contains("ok")) << monitoring.dump();
  EXPECT_NE(monitoring["ok"]["session_id"], open_id);
  std::this_thread::sleep_for(kRecording);

  gateway.start();
  EXPECT_TRUE(wait_for_empty_queue(agent, kSettlingPasses)) << outbox_rows(workstation);
  ASSERT_TRUE(agent.call("stop_monitoring", {{"accessToken", ""}}).contains("ok"));
  EXPECT_TRUE(wait_for_empty_queue(agent, kSettlingPasses)) << outbox_rows(workstation);
  EXPECT_EQ(agent.quit(), 0);
  EXPECT_NE(read_file(agent_data_folder(workstation.path()) / "agent.log")
                .find("409 recovery: adopted " + open_id),
            std::string::npos);

  const auto sessions = sessions_of(who);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions.front().id, open_id);
  EXPECT_TRUE(sessions.front().ended.has_value());
  EXPECT_GE(sessions.front().heartbeats, 1);
}

TEST_F(OfflineStartStack, RecordsFromTheFirstMinuteAndDeliversWhenTheNetworkReturns) {
  OwnGateway gateway(gateway_port(), 3600);
  const auto env = agent_env(gateway.origin());
  const auto who = new_employee();
  TempDir workstation;
  BusyUser user;

  {
    SCOPED_TRACE("an earlier run: sign-in and consent");
    AgentProcess agent(workstation.path(), env);
    consent(agent, who);
    if (HasFatalFailure()) return;
    ASSERT_EQ(agent.quit(), 0);
  }
  const auto identity = read_file(agent_data_folder(workstation.path()) / "last_identity.json");
  EXPECT_THAT(identity, ::testing::HasSubstr(who.id));
  EXPECT_THAT(identity, ::testing::Not(::testing::HasSubstr(who.password)));

  gateway.stop();
  AgentProcess agent(workstation.path(), env);
  restore_offline(agent, who);
  if (HasFatalFailure()) return;
  EXPECT_EQ(agent.call("current_session", json::object())["ok"], nullptr);

  const auto found = agent.call("get_active_session", {{"accessToken", ""}, {"userId", who.id}});
  EXPECT_THAT(found.value("err", ""), ::testing::StartsWith("Erreur réseau (find session) : "));
  const double started = now_seconds();
  const auto monitoring = agent.call("start_monitoring", {{"accessToken", ""}, {"userId", who.id}});
  ASSERT_TRUE(monitoring.contains("ok")) << monitoring.dump() << stderr_of(workstation);
  const std::string session_id = monitoring["ok"]["session_id"];
  std::this_thread::sleep_for(kRecording);

  // Everything waits in the outbox, under the stored employee.
  const auto rows = queued_rows(workstation);
  std::set<std::string> queued_ids;
  bool session_queued = false;
  int heartbeats = 0;
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 4u);
    EXPECT_EQ(row[2], who.id) << "owner of " << row[0] << " " << row[1];
    if (row[0] == "work_sessions") {
      session_queued = row[1] == session_id;
      EXPECT_EQ(row[3], who.id);
    }
    heartbeats += row[0] == "activity_heartbeats" ? 1 : 0;
    queued_ids.insert(row[0] + " " + row[1]);
  }
  EXPECT_TRUE(session_queued) << outbox_rows(workstation);
  EXPECT_GE(heartbeats, 1) << outbox_rows(workstation);
  EXPECT_EQ(count_events(agent, "auth-recovered"), 0);

  gateway.start();
  EXPECT_TRUE(wait_for_empty_queue(agent, kSettlingPasses)) << outbox_rows(workstation);
  std::this_thread::sleep_for(2 * kPeriod);  // a recovery told twice would show by now
  (void)agent.call("get_outbox_stats", json::object());
  EXPECT_EQ(count_events(agent, "auth-recovered"), 1);
  EXPECT_EQ(count_events(agent, "auth-expired"), 0);
  const auto current = agent.call("current_session", json::object());
  ASSERT_TRUE(current["ok"].is_object()) << current.dump();
  EXPECT_FALSE(current["ok"]["access_token"].get<std::string>().empty());

  ASSERT_TRUE(agent.call("stop_monitoring", {{"accessToken", ""}}).contains("ok"));
  const double ended = now_seconds();
  EXPECT_TRUE(wait_for_empty_queue(agent, kSettlingPasses)) << outbox_rows(workstation);
  EXPECT_EQ(agent.quit(), 0);

  // Each row queued offline is on the backend exactly once.
  for (const auto& id : queued_ids) {
    const auto space = id.find(' ');
    EXPECT_EQ(sql("select count(*) from " + id.substr(0, space) +
                  " where id = " + quote(id.substr(space + 1))),
              "1")
        << id;
  }
  const auto sessions = sessions_of(who);
  ASSERT_EQ(sessions.size(), 1u);
  const auto& s = sessions.front();
  EXPECT_EQ(s.id, session_id);
  EXPECT_EQ(sql("select user_id from work_sessions where id = " + quote(session_id)), who.id);
  ASSERT_TRUE(s.ended.has_value());
  EXPECT_GE(s.started, started - 1.0);
  EXPECT_LE(*s.ended, ended + 1.0);
  EXPECT_GT(s.totals, 0);
  EXPECT_LE(static_cast<double>(s.totals), *s.ended - s.started + 1.0);
  EXPECT_GE(s.heartbeats, heartbeats);
  EXPECT_EQ(s.heartbeats_outside, 0);
}

}  // namespace
}  // namespace corvane::testing
