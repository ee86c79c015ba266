// The agent ⇄ window-process link: whole messages however large, in order, with neither end ever
// blocked by the other, and the end of the other side told once, after its last message.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "desktop/main_loop.h"
#include "shell/desktop/window_link.h"

namespace corvane::testing {
namespace {

using desktop::WindowLink;
using nlohmann::json;
using nlohmann::ordered_json;

TEST(WindowLink, LargeMessagesBothWaysAtOnceArriveWholeAndInOrder) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  std::vector<json> at_agent;
  std::vector<json> at_window;
  WindowLink agent(
      ends[0], [&](const json& m) { at_agent.push_back(m); }, [] {});
  WindowLink window(
      ends[1], [&](const json& m) { at_window.push_back(m); }, [] {});

  // Far more than a socket's buffer, from both ends before either reads: a blocking write on
  // either side would never return.
  const std::string big(1024 * 1024, 'x');
  for (int i = 0; i < 3; ++i) {
    agent.send(ordered_json{{"event", i}, {"payload", big}});
    window.send(ordered_json{{"call", i}, {"cmd", "é\n" + big}});
  }
  ASSERT_TRUE(iterate_until([&] { return at_agent.size() == 3 && at_window.size() == 3; }));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(at_window[i]["event"], i);
    EXPECT_EQ(at_window[i]["payload"].get<std::string>().size(), big.size());
    EXPECT_EQ(at_agent[i]["call"], i);
    EXPECT_EQ(at_agent[i]["cmd"], "é\n" + big);
  }
}

TEST(WindowLink, TheOtherEndGoingIsToldOnceAfterItsLastMessages) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  std::vector<std::string> seen;
  WindowLink agent(
      ends[0], [&](const json& m) { seen.push_back(m.dump()); }, [&] { seen.push_back("closed"); });
  {
    WindowLink window(
        ends[1], [](const json&) {}, [] {});
    window.send(ordered_json{{"shown", true}});
    window.send(ordered_json{{"may_release", true}});
  }
  ASSERT_TRUE(iterate_until([&] { return !seen.empty() && seen.back() == "closed"; }));
  EXPECT_EQ(seen,
            (std::vector<std::string>{R"({"shown":true})", R"({"may_release":true})", "closed"}));
  EXPECT_FALSE(agent.open());
  agent.send(ordered_json{{"show", true}});  // dropped, not a crash
  for (int i = 0; i < 20; ++i)
    g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(seen.size(), 3u);
}

}  // namespace
}  // namespace corvane::testing
