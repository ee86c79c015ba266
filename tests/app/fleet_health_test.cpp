#include "app/fleet_health.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/startup.h"
#include "backend/request_parts.h"
#include "monitoring/alive_marker.h"
#include "support/environment.h"
#include "support/sim_app.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

struct FleetHealthTest : ::testing::Test {
  void SetUp() override {
    sim.app.outbox = OutboxStore::open(sim.dir / "outbox.db", sim.clock).value();
    sim.app.data_folder = sim.dir.path();
  }

  // The incidents queued, as the backend will take them.
  std::vector<nlohmann::json> incidents() const {
    std::vector<nlohmann::json> out;
    const auto rows = sim.app.outbox->read_queued(0, 100).value();
    for (const auto& row : rows) {
      if (row.table_name != "agent_incidents") continue;
      EXPECT_EQ(row.owner_user_id, decode_json(row.payload).value()["user_id"]);
      out.push_back(decode_json(row.payload).value());
    }
    return out;
  }

  testing::SimApp sim;
};

TEST_F(FleetHealthTest, AMarkerLeftBehindIsAnUncleanExitOfWhoeverWasSignedIn) {
  const AliveMarker marker(sim.dir.path());
  record_previous_run(sim.app);
  EXPECT_TRUE(incidents().empty()) << "a clean end leaves nothing to tell";

  const UtcTime alive = sim.clock.now_utc() - 3min;
  ASSERT_TRUE(marker.touch({alive, "user-1", true}));
  record_previous_run(sim.app);
  auto told = incidents();
  ASSERT_EQ(told.size(), 1U);
  EXPECT_EQ(told[0]["kind"], "unclean_exit");
  EXPECT_EQ(told[0]["computer_hostname"], sim.app.session_state->hostname());
  EXPECT_EQ(told[0]["detail"],
            (nlohmann::json{{"last_alive_at", "2025-03-04T07:57:00+00:00"}, {"recording", true}}));

  // Nobody signed in at the end: the workstation's last employee is told.
  ASSERT_TRUE(
      sim.app.credentials->identity().save_user({"user-2", "bea@corvane.test", "Bea", "employee"}));
  ASSERT_TRUE(marker.touch({alive, std::nullopt, false}));
  record_previous_run(sim.app);
  told = incidents();
  ASSERT_EQ(told.size(), 2U);
  EXPECT_EQ(told[1]["user_id"], "user-2");
}

TEST_F(FleetHealthTest, RefusedSettingsAreToldOnceToEachEmployeeWhoSignsIn) {
  AppSettings settings = testing::SimApp::settings(sim.sim, sim.dir);
  settings.backend_refusals = {"Policy settings ignored: backend origin \"http://x\" is not https"};
  testing::SimApp run(sim.clock.now_utc(), std::move(settings));
  testing::set_env(testing::kDataHomeVariable, run.dir.path().string());
  run.app.token_manager->set_tokens("tok-1", "rt-1", 3600, "user-1", "ana@corvane.test");
  ASSERT_TRUE(run_startup(run.app, {}));
  const auto queued = [&] {
    std::vector<nlohmann::json> out;
    const auto rows = run.app.outbox->read_queued(0, 100).value();
    for (const auto& row : rows)
      if (row.table_name == "agent_incidents") out.push_back(decode_json(row.payload).value());
    return out;
  };
  const auto until = std::chrono::steady_clock::now() + 60s;
  auto told = queued();
  while (told.empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
    told = queued();
  }
  CommandTable commands;
  run_exit_handler(run.app, commands);
  testing::unset_env(testing::kDataHomeVariable);
  ASSERT_EQ(told.size(), 1U) << "no policy_refused incident a minute after the sign-in";
  EXPECT_EQ(told[0]["kind"], "policy_refused");
  EXPECT_EQ(told[0]["user_id"], "user-1");
  EXPECT_EQ(told[0]["detail"], (nlohmann::json{{"which", "policy"},
                                               {"why", "backend origin \"http://x\" is not https"},
                                               {"used_instead", "compiled"}}));
}

}  // namespace
}  // namespace corvane
