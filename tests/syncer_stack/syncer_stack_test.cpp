#include <gmock/gmock.h>

#include <random>

#include "platform/system_clock.h"
#include "support/fault_proxy.h"
#include "syncer_stack_fixture.h"

namespace corvane::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// 500 rows queued while the gateway is down: ten passes postpone them without costing an attempt,
// and once it is back every row lands exactly once.
TEST_F(SyncerStackFixture, OutageOfTenPassesLosesNothing) {
  OwnGateway gateway(spare_port(0), 3600);
  BackendConfig via{gateway.origin(), backend.project_key};
  via.connect_timeout = 2s;
  via.stall_timeout = 5s;
  sign_in(backend);
  std::vector<std::string> sessions;
  for (int i = 0; i < 10; ++i)
    sessions.push_back(queue_session("outage-" + std::to_string(i)));
  for (int i = 0; i < 245; ++i) {
    queue_event(sessions[i % sessions.size()]);
    queue_heartbeat(sessions[(i * 7) % sessions.size()]);
  }
  auto syncer = make_syncer(via);
  gateway.stop();
  for (int i = 0; i < 10; ++i)
    syncer.tick();
  auto stats = outbox->stats();
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->pending, 500);
  EXPECT_EQ(stats->failed, 0);
  EXPECT_EQ(backend_count("work_sessions"), 0);

  gateway.start();
  drain(syncer);
  stats = outbox->stats();
  EXPECT_EQ(stats->pending, 0);
  EXPECT_EQ(stats->failed, 0);
  EXPECT_EQ(backend_count("work_sessions"), 10);
  EXPECT_EQ(backend_count("activity_events"), 245);
  EXPECT_EQ(backend_count("activity_heartbeats"), 245);
}

// Resets (before and after the backend saw the request), stalls, 500s and 503s at random: every
// row ends up in PostgreSQL once, or failed with the message of a counted refusal.
TEST_F(SyncerStackFixture, FaultsOnTheWayLoseAndDuplicateNothing) {
  const int upstream = loopback_port(backend.origin);
  ASSERT_NE(upstream, 0);
  std::mt19937 random(20260304);
  std::mutex random_mutex;
  int stalls_left = 3;  // each costs the client its stall limit
  FaultProxy proxy(upstream, [&](const ProxiedRequest& r) {
    if (!r.target.starts_with("/rest/v1/activity") && !r.target.starts_with("/rest/v1/work_"))
      return FaultPlan{};
    std::lock_guard lock(random_mutex);
    const auto draw = random() % 48;
    if (draw < 4) return FaultPlan::with(Fault::Reset);
    if (draw < 8) return FaultPlan::with(Fault::ResetAfterBackend);
    if (draw < 12) return FaultPlan::answer(503, R"({"message":"busy"})");
    if (draw < 16) return FaultPlan::answer(500, R"({"message":"boom"})");
    if (draw < 20) return FaultPlan::with(Fault::StallThenPass, 300ms);
    if (draw == 20 && stalls_left > 0) {
      --stalls_left;
      return FaultPlan::with(Fault::StallMidBody, 30s);
    }
    if (draw == 21 && stalls_left > 0) {
      --stalls_left;
      return FaultPlan::with(Fault::NeverAnswer);
    }
    return FaultPlan{};
  });
  BackendConfig via{proxy.origin(), backend.project_key};
  via.connect_timeout = 2s;
  via.stall_timeout = 1s;
  sign_in(backend);
  std::vector<std::string> events_ids, beats;
  const auto session = queue_session("faults");
  for (int i = 0; i < 30; ++i) {
    events_ids.push_back(queue_event(session));
    beats.push_back(queue_heartbeat(session));
  }
  auto syncer = make_syncer(via);
  drain(syncer, 200);
  EXPECT_GT(proxy.count(Fault::Reset) + proxy.count(Fault::ResetAfterBackend), 0u);
  EXPECT_GT(proxy.count(Fault::Answer), 0u);

  // Each row is either in the backend or retired after ten counted refusals: nothing else, nothing
  // twice (ids are primary keys, so a replayed insert merges into its row).
  const auto failed = outbox->stats()->failed;
  std::int64_t delivered = backend_count("work_sessions") + backend_count("activity_events") +
                           backend_count("activity_heartbeats");
  EXPECT_EQ(delivered + failed, 61);
  EXPECT_EQ(outbox->stats()->pending, 0);
  auto leftovers = outbox->collect_pending(200);
  ASSERT_TRUE(leftovers);
  EXPECT_TRUE(leftovers->empty());  // a failed row still offered would mean the drain gave up
}

TEST_F(SyncerStackFixture, TokenExpiringMidPassIsRefreshedAndDeliveryGoesOn) {
  OwnGateway gateway(spare_port(1), 4);
  const int upstream = loopback_port(gateway.origin());
  std::atomic<int> deliveries{0};
  FaultProxy proxy(upstream, [&](const ProxiedRequest& r) {
    if (r.target == "/rest/v1/activity_heartbeats" && deliveries.fetch_add(1) == 0) {
      return FaultPlan::with(Fault::StallThenPass, 5s);  // the token runs out meanwhile
    }
    return FaultPlan{};
  });
  BackendConfig via{proxy.origin(), backend.project_key};
  via.stall_timeout = 20s;
  BackendConfig direct{gateway.origin(), backend.project_key};
  tokens = std::make_shared<TokenManager>(platform::system_clock(), direct, vault, captured.log());
  sign_in(direct);
  // Two batches: the first is held until the token has run out, the second goes with the new one.
  const auto session = queue_session("short-ttl");
  for (int i = 0; i < 80; ++i)
    queue_heartbeat(session);
  auto syncer = make_syncer(via);
  syncer.tick();
  EXPECT_EQ(outbox->stats()->pending, 0);
  EXPECT_EQ(outbox->stats()->failed, 0);
  EXPECT_EQ(backend_count("activity_heartbeats"), 80);
  const auto lines = captured.lines();
  EXPECT_THAT(lines, Contains(HasSubstr("WARN syncer: REST auth error (HTTP 401")));
  EXPECT_THAT(lines, Contains(HasSubstr("INFO token: Token refreshed OK")));
}

TEST_F(SyncerStackFixture, PasswordChangedIsReportedOnceAndSigningInAgainDrainsTheQueue) {
  OwnGateway gateway(spare_port(2), 4);  // tokens always due: every tick refreshes
  BackendConfig direct{gateway.origin(), backend.project_key};
  tokens = std::make_shared<TokenManager>(platform::system_clock(), direct, vault, captured.log());
  sign_in(direct);
  const auto session = queue_session("password");
  for (int i = 0; i < 5; ++i)
    queue_event(session);
  sql("update auth.refresh_tokens set revoked = true where user_id = " + quote(user_id));
  sql("update auth.users set encrypted_password = extensions.crypt($$changed-elsewhere$$, "
      "extensions.gen_salt($$bf$$, 6)) where id = " +
      quote(user_id));
  auto syncer = make_syncer(direct);
  syncer.tick();
  syncer.tick();
  ASSERT_EQ(events.all().size(), 1u);
  EXPECT_EQ(events.all()[0].first, "auth-expired");
  EXPECT_EQ(events.all()[0].second, nlohmann::json({{"reason", "password_changed"}}));
  EXPECT_FALSE(vault->get_password(fresh_email).has_value());
  EXPECT_EQ(outbox->stats()->pending, 6);

  fresh_password = "changed-elsewhere";
  sign_in(direct);
  syncer.tick();
  ASSERT_EQ(events.all().size(), 2u);
  EXPECT_EQ(events.all()[1].first, "auth-recovered");
  EXPECT_EQ(outbox->stats()->pending, 0);
  EXPECT_EQ(backend_count("activity_events"), 5);
}

// The partial unique index refuses a second open session of the same user and host; the syncer
// adopts the open one and its queued rows follow.
TEST_F(SyncerStackFixture, ConflictingOpenSessionIsAdopted) {
  const std::string host = "poste 7&co";
  const auto open = platform::new_uuid_v4();
  sql("insert into work_sessions (id, user_id, computer_hostname, started_at) values (" +
      quote(open) + ", " + quote(user_id) + ", " + quote(host) + ", now() - interval $$1 hour$$)");
  sign_in(backend);
  const auto local = queue_session(host, false);
  monitoring->session_id.set(local);
  for (int i = 0; i < 3; ++i)
    queue_heartbeat(local);
  auto syncer = make_syncer(backend);
  drain(syncer);
  EXPECT_EQ(monitoring->session_id.get(), open);
  EXPECT_EQ(session_state->snapshot().session_id, open);
  EXPECT_THAT(captured.lines(),
              Contains("INFO syncer: 409 recovery: adopted " + open + ", rewrote 3 records"));
  EXPECT_EQ(backend_count("work_sessions"), 1);
  EXPECT_EQ(sql("select count(*) from activity_heartbeats where work_session_id = " + quote(open)),
            "3");
  EXPECT_EQ(outbox->stats()->pending, 0);
  EXPECT_EQ(outbox->stats()->failed, 0);
}

}  // namespace
}  // namespace corvane::testing
