// The headless agent on the private desktop, against the backend stand-in, with the syncer:
// what it records reaches PostgreSQL.
#include <gmock/gmock.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "backend/backend_config.h"
#include "desktop_fixture.h"
#include "platform/uuid.h"
#include "support/agent_process.h"
#include "support/headless_process.h"

namespace corvane::testing {
namespace {

using namespace std::chrono;
using nlohmann::json;
using ::testing::HasSubstr;

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string sql(const std::string& statement) {
  return shell("psql \"$DEVSTACK_DB_URL\" -X -q -A -t -v ON_ERROR_STOP=1 -c \"" + statement +
               "\" 2>&1");
}

TEST(MonitoringStack, ARecordedSessionReachesTheBackendWithTotalsMatchingItsEvents) {
  if (!DesktopEnvironment::ready()) GTEST_SKIP() << "no private desktop";
  if (env_or_empty("DEVSTACK_ORIGIN").empty()) GTEST_SKIP() << "backend stand-in not running";
  if (compiled_backend_config().project_key != env_or_empty("DEVSTACK_ANON_KEY")) {
    GTEST_SKIP() << "this build carries another project key than the running stand-in";
  }
  const std::string email = "monitoring-" + platform::new_uuid_v4() + "@corvane.test";
  const std::string password = "Pw-" + platform::new_uuid_v4();
  const std::string user_id = sql("select devstack.create_user('" + email + "', '" + password +
                                  "', 'Employé de test', 'employee')");
  ASSERT_EQ(user_id.size(), 36u) << user_id;

  TempDir home;
  const std::vector<std::string> env = {
      "CORVANE_TEST_BACKEND_ORIGIN=" + env_or_empty("DEVSTACK_ORIGIN"),
      "CORVANE_TEST_HEARTBEAT_MS=2000",
      "DBUS_SESSION_BUS_ADDRESS=" + DesktopEnvironment::outer_session_bus()};
  const json credentials{{"email", email}, {"password", password}};

  // An application in front, and the agent recording.
  const auto logo = shell("xlogo -geometry 100x100+0+0 >/dev/null 2>&1 & echo $!");
  const auto window = shell("xdotool search --sync --classname xlogo | head -n1");
  shell("xdotool set_window --name 'Monthly report' " + window + " windowactivate --sync " +
        window);
  std::string session_id;
  {
    AgentProcess agent(home.path(), env);
    const auto login = agent.call("login", credentials);
    ASSERT_TRUE(login.contains("ok")) << login.dump() << read_file(home / "stderr.txt");
    const auto token = login["ok"]["access_token"].get<std::string>();
    const auto started =
        agent.call("start_monitoring", {{"accessToken", token}, {"userId", user_id}});
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    session_id = started["ok"]["session_id"];

    std::this_thread::sleep_for(500ms);
    shell("xdotool type --delay 30 hello");  // takes every later argument as text to type
    shell("xdotool mousemove_relative 5 5 mousemove_relative -- -5 -5");
    std::this_thread::sleep_for(6s);  // a heartbeat, and more than one focus poll
    EXPECT_EQ(agent.quit(), 0);
  }
  shell("kill " + logo);
  const auto log = read_file(agent_data_folder(home.path()) / "agent.log");
  EXPECT_THAT(log, HasSubstr("Session " + session_id + " enqueued for close on exit"));

  // The next run signs in and its syncer delivers what the first one queued.
  {
    AgentProcess agent(home.path(), env);
    ASSERT_TRUE(agent.call("login", credentials).contains("ok"));
    const auto until = steady_clock::now() + 75s;
    while (steady_clock::now() < until && sql("select count(*) from work_sessions where id = '" +
                                              session_id + "' and ended_at is not null") != "1") {
      std::this_thread::sleep_for(1s);
    }
    // Events and heartbeats follow the session.
    const auto drained = steady_clock::now() + 60s;
    while (steady_clock::now() < drained &&
           agent.call("get_outbox_stats", json::object())["ok"]["pending"] != 0) {
      std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(agent.call("get_outbox_stats", json::object())["ok"]["pending"], 0);
  }

  const auto where = "work_session_id = '" + session_id + "'";
  EXPECT_EQ(sql("select count(*) from work_sessions where id = '" + session_id +
                "' and ended_at is not null"),
            "1");
  EXPECT_EQ(sql("select count(*) > 0 from activity_events where " + where +
                " and event_type = 'app_focus' and window_title = 'Monthly report'"),
            "t");
  EXPECT_EQ(sql("select coalesce(sum(keyboard_strokes_count), 0) || ' ' || "
                "coalesce(sum(mouse_movements_count), 0) from activity_heartbeats where " +
                where),
            "5 2");
  const auto totals =
      "select s.total_active_seconds = coalesce((select sum(duration_seconds) from "
      "activity_events e where e." +
      where +
      " and e.event_type = 'app_focus'), 0) and "
      "s.total_idle_seconds = coalesce((select sum(duration_seconds) from "
      "activity_events e where e." +
      where +
      " and e.event_type = 'idle'), 0) and "
      "s.total_locked_seconds = coalesce((select sum(duration_seconds) from "
      "activity_events e where e." +
      where +
      " and e.event_type = 'locked'), 0) and s.total_active_seconds > 0 "
      "from work_sessions s where s.id = '" +
      session_id + "'";
  EXPECT_EQ(sql(totals), "t");
}

}  // namespace
}  // namespace corvane::testing
