#include <gmock/gmock.h>

#include <fstream>

#include "support/forward_proxy.h"
#include "workday_stack/workday_fixture.h"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;

// The headless agent reaching the stand-in only through a real forward proxy that the Linux
// policy file names, as a company's workstation does.
struct ProxyStack : WorkdayStackFixture {
  void SetUp() override {
    WorkdayStackFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!ForwardProxy::available()) GTEST_SKIP() << "tinyproxy is not installed";
  }

  // The agent's environment with the backend and the proxy from `workstation`'s policy file.
  std::vector<std::string> policy_env(const TempDir& workstation, const std::string& proxy) {
    const auto file = workstation / "policy.json";
    std::ofstream(file) << json{
        {"backend_origin", devstack_origin()},
        {"project_key", env_or_empty("DEVSTACK_ANON_KEY")},
        {"proxy", proxy}}.dump();
    auto env = agent_env();
    env.erase(env.begin());  // the test build's backend origin: the policy's is used
    env.push_back("CORVANE_TEST_BACKEND_ORIGIN=");
    env.push_back("CORVANE_TEST_POLICY_FILE=" + file.string());
    return env;
  }

  static std::string agent_log(const TempDir& workstation) {
    return read_file(agent_data_folder(workstation.path()) / "agent.log");
  }
};

// Sign-in, a recording and its delivery all pass through the proxy; the status names it.
TEST_F(ProxyStack, SignInRecordingAndDeliveryGoThroughThePolicysProxy) {
  ForwardProxy proxy;
  const auto who = new_employee();
  TempDir workstation;
  BusyUser user;
  AgentProcess agent(workstation.path(), policy_env(workstation, proxy.url()));
  const auto run = record(agent, who);
  if (HasFailure()) return;
  const auto status = agent.call("get_agent_status", json::object());
  EXPECT_EQ(status["ok"]["network"]["proxy"], proxy.url()) << status.dump();
  EXPECT_EQ(status["ok"]["network"]["source"], "policy");
  ASSERT_TRUE(agent.call("stop_monitoring", {{"accessToken", run.access_token}}).contains("ok"));
  EXPECT_TRUE(wait_for_empty_queue(agent, kSettlingPasses)) << outbox_rows(workstation);
  EXPECT_EQ(agent.quit(), 0);

  const auto requests = proxy.log();
  for (const std::string path :
       {"/auth/v1/token", "/rest/v1/work_sessions", "/rest/v1/activity_heartbeats"}) {
    EXPECT_THAT(requests, HasSubstr("POST " + devstack_origin() + path)) << path;
  }
  const auto sessions = sessions_of(who);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_TRUE(sessions.front().ended.has_value());
  EXPECT_GE(sessions.front().heartbeats, 1);
}

// A proxy that starts asking for credentials the agent does not have: the recording waits in the
// queue without spending attempts, and goes out once the proxy lets the agent through again.
TEST_F(ProxyStack, RowsWaitWithoutSpendingAttemptsWhileTheProxyRefuses) {
  ForwardProxy proxy;
  const auto who = new_employee();
  TempDir workstation;
  BusyUser user;
  AgentProcess agent(workstation.path(), policy_env(workstation, proxy.url()));
  proxy.restart("corp-agent", "proxy-s3cret");
  const auto refused = agent.call("login", who.credentials());
  EXPECT_EQ(refused.value("err", ""), "Erreur réseau : Proxy refused the connection (HTTP 407)");

  proxy.restart("", "");
  const auto run = record(agent, who);
  if (HasFailure()) return;
  proxy.restart("corp-agent", "proxy-s3cret");
  // A pass that meets the refusal, with rows queued behind it.
  const auto until = std::chrono::steady_clock::now() + kSettlingPasses * kPeriod;
  while (agent_log(workstation).find("backend unreachable") == std::string::npos &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_THAT(agent_log(workstation), HasSubstr("Delivery postponed, backend unreachable"));
  EXPECT_THAT(agent_log(workstation), HasSubstr("Proxy refused the connection (HTTP 407)"));
  EXPECT_NE(first_value(outbox_file(workstation), "select count(*) from outbox"), "0");
  EXPECT_EQ(first_value(outbox_file(workstation), "select max(sync_attempts) from outbox"), "0")
      << outbox_rows(workstation);

  proxy.restart("", "");
  ASSERT_TRUE(agent.call("stop_monitoring", {{"accessToken", run.access_token}}).contains("ok"));
  EXPECT_TRUE(wait_for_empty_queue(agent, kSettlingPasses)) << outbox_rows(workstation);
  EXPECT_EQ(agent.quit(), 0);
  const auto sessions = sessions_of(who);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_TRUE(sessions.front().ended.has_value());
  EXPECT_GE(sessions.front().heartbeats, 1);
}

}  // namespace
}  // namespace corvane::testing
