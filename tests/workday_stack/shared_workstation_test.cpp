// One workstation, two employees: A stops and signs out while the backend cannot be reached, B
// works on the same workstation for many syncer passes, then A signs in again.
#include "support/fault_proxy.h"
#include "workday_stack/workday_fixture.h"

namespace corvane::testing {
namespace {

std::string quoted_list(StackFixture& stack, const std::string& comma_separated) {
  std::string list;
  std::istringstream ids(comma_separated);
  for (std::string id; std::getline(ids, id, ',');)
    list += (list.empty() ? "" : ", ") + stack.quote(id);
  return list;
}

TEST_F(WorkdayStackFixture, RowsQueuedByOneEmployeeReachTheBackendUnderThemAfterAnotherWorked) {
  const Employee a = new_employee();
  const Employee b = new_employee();
  ASSERT_FALSE(HasFailure());
  TempDir workstation;
  BusyUser user;
  FaultProxy proxy(devstack_port(), [](const ProxiedRequest&) { return FaultPlan{}; });

  // A records; what the syncer delivered meanwhile is on the backend, then the network goes and A
  // goes on recording, stops and signs out.
  RecordingRun a_run;
  {
    AgentProcess agent(workstation.path(), agent_env(proxy.origin()));
    a_run = record(agent, a);
    ASSERT_FALSE(HasFailure()) << stderr_of(workstation);
    ASSERT_TRUE(wait_for_empty_queue(agent, 10)) << outbox_rows(workstation);
    proxy.set_policy([](const ProxiedRequest&) { return FaultPlan::with(Fault::Reset); });
    std::this_thread::sleep_for(kRecording);
    EXPECT_TRUE(
        agent.call("stop_monitoring", {{"accessToken", a_run.access_token}}).contains("ok"));
    const auto signed_out = agent.call("logout", {{"accessToken", a_run.access_token}});
    ASSERT_TRUE(signed_out.contains("ok")) << signed_out.dump();
    a_run.ended = now_seconds();
    // What could not be sent is counted for the interface, and kept under A.
    EXPECT_GT(signed_out["ok"]["records_waiting"].get<long long>(), 0) << signed_out.dump();
    EXPECT_EQ(first_value(outbox_file(workstation),
                          "select count(*) from outbox where owner_user_id = '" + a.id + "'"),
              std::to_string(signed_out["ok"]["records_waiting"].get<long long>()))
        << outbox_rows(workstation);
    EXPECT_EQ(agent.quit(), 0);
  }
  const auto outbox = outbox_file(workstation);
  ASSERT_NE(first_value(outbox, "select count(*) from outbox where table_name = 'work_sessions'"),
            "0")
      << "A's close is not queued:\n"
      << outbox_rows(workstation);
  const auto a_queued_heartbeats = first_value(
      outbox,
      "select group_concat(target_id) from outbox where table_name = 'activity_heartbeats'");
  ASSERT_NE(a_queued_heartbeats, "<null>") << "none of A's heartbeats is queued";

  // B works on the same workstation for more than ten syncer passes and stops; B's syncer passes
  // deliver B's own records meanwhile.
  RecordingRun b_run;
  {
    AgentProcess agent(workstation.path(), agent_env());
    b_run = record(agent, b);
    std::this_thread::sleep_for(12 * kPeriod - kRecording);
    EXPECT_TRUE(
        agent.call("stop_monitoring", {{"accessToken", b_run.access_token}}).contains("ok"));
    b_run.ended = now_seconds();
    std::this_thread::sleep_for(3 * kPeriod);
    EXPECT_EQ(agent.quit(), 0);
  }

  // A signs in again.
  sign_in_and_let_it_deliver(workstation, a);

  expect_outbox_empty(workstation);
  expect_sessions_stay_whole(a, {a_run});
  expect_sessions_stay_whole(b, {b_run});
  const auto a_heartbeat_ids = quoted_list(*this, a_queued_heartbeats);
  EXPECT_EQ(
      sql("select count(*) from activity_heartbeats h join work_sessions s on s.id = "
          "h.work_session_id where s.user_id = " +
          quote(a.id) + " and h.id in (" + a_heartbeat_ids + ")"),
      std::to_string(std::count(a_queued_heartbeats.begin(), a_queued_heartbeats.end(), ',') + 1))
      << "A's heartbeats queued at A's sign-out are not all on the backend under A";
}

// A signs out as the interface does (stop_monitoring, then logout) and never signs in on this
// workstation again, while B works on it: A's day is on the backend at the sign-out, its session
// closed with its totals, and nothing of A's is left waiting for a sign-in that never comes.
TEST_F(WorkdayStackFixture, SigningOutDeliversTheDayEvenIfTheEmployeeNeverSignsInHereAgain) {
  const Employee a = new_employee();
  const Employee b = new_employee();
  ASSERT_FALSE(HasFailure());
  TempDir workstation;
  BusyUser user;

  AgentProcess agent(workstation.path(), agent_env());
  RecordingRun a_run = record(agent, a);
  ASSERT_FALSE(HasFailure()) << stderr_of(workstation);
  EXPECT_TRUE(agent.call("stop_monitoring", {{"accessToken", a_run.access_token}}).contains("ok"));
  const auto signed_out = agent.call("logout", {{"accessToken", a_run.access_token}});
  a_run.ended = now_seconds();
  ASSERT_TRUE(signed_out.contains("ok")) << signed_out.dump();
  EXPECT_EQ(signed_out["ok"], json({{"records_waiting", 0}}));
  const auto a_queued = [&] {
    return first_value(outbox_file(workstation),
                       "select count(*) from outbox where owner_user_id = '" + a.id + "'");
  };
  EXPECT_EQ(a_queued(), "0") << outbox_rows(workstation);
  // At the sign-out already, before anything else happens on the workstation.
  expect_sessions_stay_whole(a, {a_run});
  const auto a_sessions = sessions_of(a);
  ASSERT_EQ(a_sessions.size(), 1u);
  EXPECT_GT(a_sessions[0].totals, 0) << "A's session was closed without its totals";

  // B works on the same workstation for several syncer passes and stops.
  RecordingRun b_run = record(agent, b);
  std::this_thread::sleep_for(3 * kPeriod);
  EXPECT_TRUE(agent.call("stop_monitoring", {{"accessToken", b_run.access_token}}).contains("ok"));
  b_run.ended = now_seconds();
  EXPECT_TRUE(wait_for_empty_queue(agent, kSettlingPasses)) << outbox_rows(workstation);
  EXPECT_EQ(agent.quit(), 0);

  EXPECT_EQ(a_queued(), "0") << outbox_rows(workstation);
  expect_sessions_stay_whole(a, {a_run});
  expect_sessions_stay_whole(b, {b_run});
}

}  // namespace
}  // namespace corvane::testing
