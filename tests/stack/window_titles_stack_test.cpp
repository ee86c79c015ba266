// The company's choice not to record window titles, from its backend to what reaches it. The
// choice is one row for the whole company: the test switches it on a stand-in of its own (a
// scratch database behind a second gateway), so that the tests beside it on the shared stand-in,
// which record titles, are not touched. Linux only: the helper that starts it is a host script.
#ifndef _WIN32

#include <gmock/gmock.h>

#include <fmt/format.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "app/background_tasks.h"
#include "commands/auth_commands.h"
#include "monitoring/focus_tracking.h"
#include "outbox/store.h"
#include "stack/stack_fixture.h"
#include "support/sim_app.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

struct WindowTitlesStack : StackFixture {
  void SetUp() override {
    StackFixture::SetUp();
    if (IsSkipped()) return;
    std::istringstream up(host_command_output(helper() + " up 2>&1"));
    up >> origin >> database >> gateway_pid >> database_url;
    ASSERT_THAT(database_url, ::testing::StartsWith("postgresql://"))
        << "the stand-in of the test's own did not start: " << origin;
  }
  void TearDown() override {
    if (!database.empty()) host_command_output(helper() + " down " + database + " " + gateway_pid);
  }
  static std::string helper() {
    return std::string(CORVANE_REPO_DIR) + "/backend/tests/scratch-stand-in";
  }

  std::string own_sql(const std::string& statement) const {
    std::string out = host_command_output(
        "psql '" + database_url + "' -X -q -A -t -v ON_ERROR_STOP=1 -c \"" + statement + "\" 2>&1");
    while (!out.empty() && out.back() == '\n')
      out.pop_back();
    return out;
  }

  std::string origin, database, gateway_pid, database_url;
};

TEST_F(WindowTitlesStack, WithTitlesOffAnHourOfSwitchesReachesTheBackendWithNamesAlone) {
  const std::string user =
      own_sql(fmt::format("select devstack.create_user('{}', '{}', 'Employé de test', 'employee')",
                          fresh_email, fresh_password));
  ASSERT_EQ(user.size(), 36U) << user;
  ASSERT_EQ(own_sql("update public.privacy_settings set record_window_titles = false"), "");
  const std::string session = platform::new_uuid_v4();
  const auto start = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  ASSERT_EQ(own_sql(fmt::format("insert into public.work_sessions (id, user_id, "
                                "computer_hostname, started_at) values ('{}', '{}', 'PC-TITRES', "
                                "to_timestamp({}))",
                                session, user, start.time_since_epoch().count())),
            "");

  SimApp sim(UtcTime{start}, BackendConfig{origin, env_or_empty("DEVSTACK_ANON_KEY")});
  AppState& app = sim.app;
  app.outbox = OutboxStore::open(sim.dir / "outbox.db", sim.clock).value();
  const auto signed_in = login(app.auth_services(), fresh_email, fresh_password);
  ASSERT_TRUE(signed_in.has_value()) << signed_in.error();
  ASSERT_TRUE(start_privacy_reader(app, 1h).has_value());
  // Read at the sign-in.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (app.window_tracker->record_window_titles.load() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(app.window_tracker->record_window_titles.load())
      << "the choice was not read from the backend within 60 s";

  app.monitoring->begin_session(session, user, "PC-TITRES");
  app.tracking = true;
  app.window_tracker->outbox.set(app.outbox);
  app.window_tracker->context.set(app.monitoring);
  // An hour: another application every five minutes, its title changing every minute.
  const char* const applications[] = {"excel.exe", "outlook.exe", "chrome.exe"};
  for (int poll = 0; poll < 720; ++poll) {
    const int minute = poll / 12;
    sim.sim.foreground.set(platform::ForegroundApp{
        applications[(minute / 5) % 3], fmt::format("Dossier confidentiel n° {}", minute)});
    focus_tracker_tick(app);
    sim.clock.advance(5s);
  }
  close_focus(*app.window_tracker, sim.clock);
  EXPECT_EQ(deliver_now(app, 60s), 0) << "rows left undelivered";

  EXPECT_EQ(own_sql(fmt::format(
                "select count(*), count(window_title), sum(duration_seconds), "
                "string_agg(distinct app_name, ',' order by app_name) from public.activity_events "
                "where work_session_id = '{}' and event_type = 'app_focus'",
                session)),
            "12|0|3600|chrome.exe,excel.exe,outlook.exe");
  app.background.stop_and_join();
}

}  // namespace
}  // namespace corvane::testing

#endif
