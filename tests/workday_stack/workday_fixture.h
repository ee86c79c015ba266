#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backend/backend_config.h"
#include "desktop_presence/desktop_fixture.h"
#include "platform/uuid.h"
#include "stack/stack_fixture.h"
#include "support/agent_process.h"
#include "support/headless_process.h"
#include "support/sqlite_query.h"

namespace corvane::testing {

using namespace std::chrono_literals;
using nlohmann::json;

// The agent's periods in these tests: a heartbeat and a syncer pass every second.
inline constexpr auto kPeriod = 1000ms;
// How long each run records.
inline constexpr auto kRecording = 3500ms;
// How long the last run waits at most for its syncer to empty the queue (passes).
inline constexpr int kSettlingPasses = 8;

// The private desktop of Xvfb and openbox, with an application in front for the foreground
// tracker; the agent records presence, input and focus from it.
class WorkdayDesktop : public DesktopEnvironment {
 public:
  void SetUp() override {
    DesktopEnvironment::SetUp();
    if (!ready()) return;
    logo_ = shell("xlogo -geometry 100x100+0+0 >/dev/null 2>&1 & echo $!");
    const auto window = shell("xdotool search --sync --classname xlogo | head -n1");
    shell("xdotool set_window --name 'Weekly planning' " + window + " windowactivate --sync " +
          window);
  }
  void TearDown() override {
    if (!logo_.empty()) shell("kill " + logo_);
    DesktopEnvironment::TearDown();
  }

 private:
  std::string logo_;
};

inline const auto* const kWorkdayDesktop = ::testing::AddGlobalTestEnvironment(new WorkdayDesktop);

// Someone at the keyboard of the private desktop: a small mouse move every 200 ms, so that every
// heartbeat period has input and the user never reads as idle.
class BusyUser {
 public:
  BusyUser()
      : thread_([](std::stop_token stop) {
          while (!stop.stop_requested()) {
            shell("xdotool mousemove_relative 4 4 mousemove_relative -- -4 -4");
            std::this_thread::sleep_for(200ms);
          }
        }) {}

 private:
  std::jthread thread_;
};

inline double now_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct Employee {
  std::string email;
  std::string password;
  std::string id;
  json credentials() const { return {{"email", email}, {"password", password}}; }
};

// One run of recording: from just before the sign-in to the moment it ended (the quit, the kill
// or the sign-out), in seconds since 1970.
struct RecordingRun {
  double started = 0;
  double ended = 0;
  std::string access_token;
};

// One work session as the backend holds it, with what was recorded into it.
struct BackendSession {
  std::string id;
  double started = 0;
  std::optional<double> ended;
  long long totals = 0;
  long long heartbeats = 0;
  long long heartbeats_outside = 0;  // before its start, or after its end (or any, when open)
  long long events_outside = 0;
  std::optional<double> last_recorded;  // the latest heartbeat or event end
};

// The headless agent on the private desktop against the stand-in, one workstation per data folder
// kept across runs, with employees of the test's own.
struct WorkdayStackFixture : StackFixture {
  void SetUp() override {
    StackFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!DesktopEnvironment::ready()) GTEST_SKIP() << "no private desktop (Xvfb, dbus-daemon)";
    if (compiled_backend_config().project_key != env_or_empty("DEVSTACK_ANON_KEY")) {
      GTEST_SKIP() << "this build carries another project key than the running stand-in";
    }
  }

  Employee new_employee() {
    Employee e{"workday-" + platform::new_uuid_v4() + "@corvane.test",
               "Pw-" + platform::new_uuid_v4(), ""};
    e.id = create_employee(e.email, e.password);
    EXPECT_EQ(e.id.size(), 36u) << e.id;
    return e;
  }

  static std::string devstack_origin() { return env_or_empty("DEVSTACK_ORIGIN"); }
  static int devstack_port() {
    const auto origin = devstack_origin();
    return std::stoi(origin.substr(origin.rfind(':') + 1));
  }

  static std::vector<std::string> agent_env(const std::string& origin = devstack_origin()) {
    std::vector<std::string> env = {"CORVANE_TEST_BACKEND_ORIGIN=" + origin,
                                    "CORVANE_TEST_HEARTBEAT_MS=" + std::to_string(kPeriod.count()),
                                    "CORVANE_TEST_SYNCER_MS=" + std::to_string(kPeriod.count())};
    // The bus of the test run, with its keyring, for the credential store.
    if (!DesktopEnvironment::outer_session_bus().empty()) {
      env.push_back("DBUS_SESSION_BUS_ADDRESS=" + DesktopEnvironment::outer_session_bus());
    }
    return env;
  }

  static std::filesystem::path outbox_file(const TempDir& workstation) {
    return agent_data_folder(workstation.path()) / "outbox.db";
  }

  static std::string stderr_of(const TempDir& workstation) {
    return read_file(workstation / "stderr.txt");
  }

  // Signs `who` in and starts monitoring, then lets the agent record for kRecording.
  static RecordingRun record(AgentProcess& agent, const Employee& who) {
    RecordingRun run{now_seconds(), 0, ""};
    const auto login = agent.call("login", who.credentials());
    if (!login.contains("ok")) {
      ADD_FAILURE() << "login of " << who.email << ": " << login.dump();
      return run;
    }
    run.access_token = login["ok"]["access_token"];
    const auto started =
        agent.call("start_monitoring", {{"accessToken", run.access_token}, {"userId", who.id}});
    EXPECT_TRUE(started.contains("ok")) << "start_monitoring: " << started.dump();
    std::this_thread::sleep_for(kRecording);
    return run;
  }

  // Waits, at most `passes` syncer periods, until the agent's queue reads empty.
  static bool wait_for_empty_queue(AgentProcess& agent, int passes) {
    const auto until = std::chrono::steady_clock::now() + passes * kPeriod;
    do {
      const auto stats = agent.call("get_outbox_stats", json::object());
      if (stats.contains("ok") && stats["ok"]["pending"] == 0 && stats["ok"]["failed"] == 0) {
        return true;
      }
      std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }

  // The last run on a workstation: `who` signs in, nothing is recorded, the syncer runs its
  // passes, the agent is quit.
  static void sign_in_and_let_it_deliver(const TempDir& workstation, const Employee& who) {
    AgentProcess agent(workstation.path(), agent_env());
    const auto login = agent.call("login", who.credentials());
    EXPECT_TRUE(login.contains("ok")) << login.dump() << stderr_of(workstation);
    (void)wait_for_empty_queue(agent, kSettlingPasses);
    EXPECT_EQ(agent.quit(), 0);
  }

  // Every row still in the workstation's outbox, one line each.
  static std::string outbox_rows(const TempDir& workstation) {
    return first_value(outbox_file(workstation),
                       "select group_concat(table_name || ' ' || operation || ' ' || sync_status "
                       "|| ' attempts=' || sync_attempts || ' ' || coalesce(last_error, ''), "
                       "char(10)) from outbox");
  }

  static void expect_outbox_empty(const TempDir& workstation) {
    EXPECT_EQ(first_value(outbox_file(workstation), "select count(*) from outbox"), "0")
        << "left in outbox.db:\n"
        << outbox_rows(workstation);
  }

  std::vector<BackendSession> sessions_of(const Employee& who) {
    const std::string in_session = "work_session_id = s.id";
    const std::string text =
        sql("select s.id, extract(epoch from s.started_at), "
            "coalesce(extract(epoch from s.ended_at)::text, $$$$), "
            "s.total_active_seconds + s.total_idle_seconds + s.total_locked_seconds, "
            "(select count(*) from activity_heartbeats h where h." +
            in_session +
            "), "
            "(select count(*) from activity_heartbeats h where h." +
            in_session +
            " and (s.ended_at is null or h.recorded_at < s.started_at or "
            "h.recorded_at > s.ended_at)), "
            "(select count(*) from activity_events e where e." +
            in_session +
            " and (s.ended_at is null or e.started_at < s.started_at or e.ended_at > s.ended_at)), "
            "coalesce(extract(epoch from greatest("
            "(select max(recorded_at) from activity_heartbeats h where h." +
            in_session + "), (select max(ended_at) from activity_events e where e." + in_session +
            ")))::text, $$$$) "
            "from work_sessions s where s.user_id = " +
            quote(who.id) + " order by s.started_at");
    std::vector<BackendSession> sessions;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> f;
      std::istringstream fields(line);
      for (std::string field; std::getline(fields, field, '|');)
        f.push_back(field);
      if (line.ends_with('|')) f.emplace_back();
      if (f.size() != 8) {
        ADD_FAILURE() << "unexpected row: " << line;
        continue;
      }
      BackendSession s;
      s.id = f[0];
      s.started = std::stod(f[1]);
      if (!f[2].empty()) s.ended = std::stod(f[2]);
      s.totals = std::stoll(f[3]);
      s.heartbeats = std::stoll(f[4]);
      s.heartbeats_outside = std::stoll(f[5]);
      s.events_outside = std::stoll(f[6]);
      if (!f[7].empty()) s.last_recorded = std::stod(f[7]);
      sessions.push_back(s);
    }
    return sessions;
  }

  // Every session of `who` started in one of `runs`, is closed, ends within that run and not
  // before what was recorded into it, holds every heartbeat and event of it within its start and
  // end, and counts no more seconds than it lasted; every run left a session with heartbeats.
  void expect_sessions_stay_whole(const Employee& who, const std::vector<RecordingRun>& runs) {
    constexpr double kSlack = 0.2;  // the test's clock read after the agent's, in the same process
    std::vector<bool> recorded(runs.size(), false);
    for (const auto& s : sessions_of(who)) {
      std::size_t run = runs.size();
      for (std::size_t i = 0; i < runs.size(); ++i) {
        if (s.started >= runs[i].started - kSlack && s.started <= runs[i].ended + kSlack) run = i;
      }
      if (run == runs.size()) {
        ADD_FAILURE() << "session " << s.id << " started outside every run";
        continue;
      }
      const auto label = "session " + s.id + " of run " + std::to_string(run + 1);
      if (s.heartbeats > 0) recorded[run] = true;
      EXPECT_EQ(s.heartbeats_outside, 0)
          << label << ": heartbeats outside its start and end (or it is open)";
      EXPECT_EQ(s.events_outside, 0)
          << label << ": activity events outside its start and end (or it is open)";
      if (!s.ended) {
        ADD_FAILURE() << label << " was left open";
        continue;
      }
      EXPECT_TRUE(*s.ended <= runs[run].ended + kSlack)
          << label << " ends " << *s.ended - runs[run].ended << " s after its run ended";
      if (s.last_recorded) {
        EXPECT_TRUE(*s.ended >= *s.last_recorded)
            << label << " ends " << *s.last_recorded - *s.ended
            << " s before the last heartbeat or event recorded into it";
      }
      EXPECT_TRUE(static_cast<double>(s.totals) <= *s.ended - s.started + 1.0)
          << label << ": its active, idle and locked seconds (" << s.totals
          << ") exceed its length (" << *s.ended - s.started << " s)";
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_TRUE(recorded[i]) << "run " << i + 1 << " of " << who.email
                               << " left no session of its own with heartbeats on the backend";
    }
  }
};

}  // namespace corvane::testing
