#include "commands/status_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "app/app_state.h"
#include "monitoring/monitoring_context.h"
#include "platform/system_clock.h"
#include "support/sim_app.h"

namespace corvane {
namespace {

using platform::IpAddress;
using platform::NetworkAdapter;

struct StatusCommandsTest : ::testing::Test {
  testing::SimApp sim;
  AppState& app = sim.app;
  platform::SimWorkstation& ws = sim.sim.workstation;
  CommandTable table;

  void SetUp() override {
    app.outbox = OutboxStore::open(sim.dir / "outbox.db", sim.clock).value();
    register_status_commands(
        table, app,
        {app.backend.origin,
         app.backend_source,
         {},
         {"http://proxy.corp:8080", platform::ProxySource::Policy, "/etc/ssl/corp.pem", {}}});
  }

  std::string call(const std::string& name) {
    std::promise<CommandResult> answer;
    table.dispatch(name, nlohmann::json::object(),
                   [&](CommandResult r) { answer.set_value(std::move(r)); });
    auto result = answer.get_future().get();
    return result ? result->dump() : "error: " + result.error();
  }
};

TEST_F(StatusCommandsTest, OutboxStatsCountsPendingAndFailedInOrder) {
  EXPECT_EQ(call("get_outbox_stats"), R"({"pending":0,"failed":0})");
  const auto id = app.outbox->enqueue("activity_events", "INSERT", "e1", "{}").value();
  app.outbox->enqueue("activity_events", "INSERT", "e2", "{}").value();
  for (int i = 0; i < 10; ++i)
    ASSERT_TRUE(app.outbox->mark_failed(id, "x"));
  EXPECT_EQ(call("get_outbox_stats"), R"({"pending":1,"failed":1})");
}

TEST_F(StatusCommandsTest, AgentStatusReportsTrackingAFreshHostNameAndWhetherPresenceIsMeasured) {
  app.tracking.store(false);
  EXPECT_EQ(call("get_agent_status"),
            R"({"tracking":false,"hostname":"sim-host","presence":"measured",)"
            R"("in_call":false,"call_detection":"measured","capturing_programs":[],)"
            R"("record_window_titles":true,)"
            R"("outbox_write_failures":0,"records_saved":true,"records_waiting":0,)"
            R"("backend":{"origin":"http://127.0.0.1:9","source":"compiled","refused":[]},)"
            R"("network":{"proxy":"http://proxy.corp:8080","source":"policy",)"
            R"("ca_file":"/etc/ssl/corp.pem","refused":[]}})");
  app.tracking.store(true);
  ws.set_host_name("renamed");
  app.monitoring->call.in_call = true;  // as the lock loop found it
  app.monitoring->call.set_programs({{"ms-teams.exe", true}, {"Krisp.exe", false}});
  app.window_tracker->record_window_titles = false;  // the company's choice, as last read
  EXPECT_EQ(call("get_agent_status"),
            R"({"tracking":true,"hostname":"renamed","presence":"measured",)"
            R"("in_call":true,"call_detection":"measured","capturing_programs":[)"
            R"({"program":"ms-teams.exe","counts":true},{"program":"Krisp.exe","counts":false}],)"
            R"("record_window_titles":false,)"
            R"("outbox_write_failures":0,"records_saved":true,"records_waiting":0,)"
            R"("backend":{"origin":"http://127.0.0.1:9","source":"compiled","refused":[]},)"
            R"("network":{"proxy":"http://proxy.corp:8080","source":"policy",)"
            R"("ca_file":"/etc/ssl/corp.pem","refused":[]}})");
  app.tracking.store(false);
  ws.set_host_name(std::nullopt);
  app.monitoring->idle_detection_unavailable = true;  // as the idle loop found it
  app.monitoring->call.unavailable = true;
  // A call seen before monitoring stopped is not one any more.
  EXPECT_EQ(call("get_agent_status"),
            R"({"tracking":false,"hostname":"unknown","presence":"idle detection unavailable",)"
            R"("in_call":false,"call_detection":"call detection unavailable",)"
            R"("capturing_programs":[],"record_window_titles":false,)"
            R"("outbox_write_failures":0,"records_saved":true,"records_waiting":0,)"
            R"("backend":{"origin":"http://127.0.0.1:9","source":"compiled","refused":[]},)"
            R"("network":{"proxy":"http://proxy.corp:8080","source":"policy",)"
            R"("ca_file":"/etc/ssl/corp.pem","refused":[]}})");
  app.monitoring->call.switched_off = true;  // by the company's policy
  EXPECT_THAT(call("get_agent_status"),
              ::testing::HasSubstr(R"("call_detection":"switched off by policy",)"));

  // Rows still to be delivered, whoever's they are; a row given up on no longer waits.
  app.outbox->enqueue("activity_events", "INSERT", "e1", "{}", "user-a").value();
  app.outbox->enqueue("activity_events", "INSERT", "e2", "{}", "user-b").value();
  const auto given_up = app.outbox->enqueue("activity_events", "INSERT", "e3", "{}").value();
  for (int i = 0; i < 10; ++i)
    ASSERT_TRUE(app.outbox->mark_failed(given_up, "x"));
  EXPECT_THAT(call("get_agent_status"), ::testing::HasSubstr(R"("records_waiting":2,)"));
}

TEST_F(StatusCommandsTest, SystemInfoPicksTheFirstDefaultRouteAdapterInAdapterOrder) {
  const auto v4 = [](const char* a) { return IpAddress{IpAddress::Family::V4, a}; };
  const auto v6 = [](const char* a) { return IpAddress{IpAddress::Family::V6, a}; };
  const std::vector<NetworkAdapter> adapters = {
      {1, "lo", {v4("127.0.0.1")}},
      {7, "wlan0", {v6("fe80::1"), v4("192.168.1.20")}},
      {3, "eth0", {v4("10.0.0.5")}},
      {9, "tun0", {v6("fd00::2")}},
  };
  const struct {
    std::expected<std::vector<std::uint32_t>, std::string> routes;
    std::expected<std::vector<NetworkAdapter>, std::string> adapters;
    const char* ip;
  } cases[] = {
      // Route order says eth0 first; the adapter list says wlan0 first, and that wins.
      {std::vector<std::uint32_t>{3, 7}, adapters, "192.168.1.20"},
      {std::vector<std::uint32_t>{3}, adapters, "10.0.0.5"},
      {std::vector<std::uint32_t>{}, adapters, "0.0.0.0"},
      {std::vector<std::uint32_t>{9}, adapters, "0.0.0.0"},  // default route, IPv6 only
      {std::vector<std::uint32_t>{42}, adapters, "0.0.0.0"},
      {std::unexpected(std::string("no table")), adapters, "0.0.0.0"},
      {std::vector<std::uint32_t>{3}, std::unexpected(std::string("no adapters")), "0.0.0.0"},
  };
  for (const auto& c : cases) {
    ws.set_default_routes(c.routes);
    ws.set_adapters(c.adapters);
    EXPECT_EQ(call("get_system_info"),
              std::string(R"({"hostname":"sim-host","ip_address":")") + c.ip + R"("})");
  }
}

TEST(SessionStateHostName, FallsBackToUnknown) {
  platform::SimPlatform sim;
  sim.workstation.set_host_name(std::nullopt);
  testing::CapturedLog log;
  AppState app(platform::system_clock(), sim.bundle(), {"com.corvane.test", {}, {}}, log.log());
  EXPECT_EQ(app.session_state->hostname(), "unknown");
}

}  // namespace
}  // namespace corvane
