// Host name, routes and adapters from the real IP helper calls, checked against what the host
// says (the runner passes the host's own answers in CORVANE_EXPECTED_*).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>

#include "platform/windows/presence_win.h"
#include "platform/workstation.h"
#include "platform/workstation_facts.h"
#include "support/environment.h"

namespace corvane::testing {
namespace {

TEST(Workstation, HostNameIsTheMachinesDnsHostName) {
  const auto name = platform::this_workstation().host_name();
  ASSERT_TRUE(name.has_value());
  EXPECT_FALSE(name->empty());
  if (const auto expected = env_value("CORVANE_EXPECTED_HOSTNAME"); !expected.empty()) {
    EXPECT_EQ(*name, expected);
  }
  EXPECT_EQ(read_hostname(platform::this_workstation()), *name);
}

TEST(Workstation, LocalIpv4IsTheDefaultRouteAdaptersAddress) {
  const auto& ws = platform::this_workstation();
  const auto routes = ws.default_route_interfaces();
  ASSERT_TRUE(routes) << routes.error();
  const auto adapters = ws.adapters();
  ASSERT_TRUE(adapters) << adapters.error();
  for (const auto& adapter : *adapters) {
    for (const auto& address : adapter.unicast) {
      // Asked for IPv4 only.
      EXPECT_EQ(address.family, platform::IpAddress::Family::V4) << address.text;
    }
  }
  const std::string chosen = local_ipv4(ws);
  if (routes->empty()) {
    EXPECT_EQ(chosen, "0.0.0.0");
  }
  if (const auto expected = env_value("CORVANE_EXPECTED_IPV4"); !expected.empty()) {
    EXPECT_EQ(chosen, expected);
  }
}

TEST(Presence, IdleTimeFromTicksWrapsToZero) {
  const struct {
    std::uint32_t now, last_input;
    std::uint64_t idle;
  } cases[] = {{10'000, 4'000, 6'000},
               {4'000, 4'000, 0},
               {100, 0xFFFFFF00u, 0},  // the tick counter wrapped after the last input
               {0xFFFFFFFFu, 0, 0xFFFFFFFFu}};
  for (const auto& c : cases) {
    EXPECT_EQ(platform::idle_ms_from_ticks(c.now, c.last_input), c.idle) << c.now;
  }
}

}  // namespace
}  // namespace corvane::testing
