#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "syncer_fixture.h"

namespace corvane::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

TEST_F(SyncerFixture, NobodySignedInSendsAndLogsNothingButTheWakeLine) {
  enqueue("activity_heartbeats", "hb-1", R"({"id":"hb-1"})");
  auto syncer = make_syncer();
  syncer.tick();
  sim.clock.advance(30s);
  syncer.tick();
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(log_lines().empty());

  sim.clock.advance(1h);
  syncer.tick();
  EXPECT_TRUE(requests().empty());
  EXPECT_THAT(log_lines(), ElementsAre("INFO watchdog: Wake detected (elapsed 3600s since last "
                                       "tick), forcing refresh"));
  EXPECT_EQ(queued(), 1);
}

TEST_F(SyncerFixture, SixtyRowsGoInOnePassInPriorityAndAgeOrder) {
  sign_in();
  // Enqueued newest table first, one second apart, so that only the ranking puts them in order.
  std::vector<std::string> expected;
  for (const auto* table : {"activity_heartbeats", "activity_events", "work_sessions"}) {
    for (int i = 0; i < 20; ++i) {
      const auto target = std::string(table) + "-" + std::to_string(i);
      enqueue(table, target, R"({"id":")" + target + R"("})");
      sim.clock.advance(1s);
    }
  }
  for (const auto* table : {"work_sessions", "activity_events", "activity_heartbeats"}) {
    for (int i = 0; i < 20; ++i)
      expected.push_back("/rest/v1/" + std::string(table) + "|" + table + "-" + std::to_string(i));
  }
  auto syncer = make_syncer();
  syncer.tick();
  const auto sent = requests();
  // One request a table.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(queued(), 0);

  std::vector<std::string> order;
  for (const auto& r : sent) {
    const auto path = r.url.substr(r.url.find("/rest/v1/"));
    for (const auto& row : nlohmann::json::parse(*r.body))
      order.push_back(path + "|" + row["id"].get<std::string>());
    EXPECT_EQ(r.method, platform::HttpMethod::Post);
    EXPECT_EQ(bearer(r), "Bearer tok-1");
    EXPECT_THAT(r.headers, ::testing::Contains(std::pair<std::string, std::string>(
                               "Prefer", "resolution=merge-duplicates")));
  }
  EXPECT_EQ(order, expected);
}

TEST_F(SyncerFixture, UpdateIsAPatchAskingForTheChangedRowsAndOneThatChangedNoneIsRefused) {
  sign_in();
  const auto matched =
      enqueue("work_sessions", "s-1", R"({"ended_at":"2025-03-04T09:00:00Z"})", "UPDATE");
  const auto unmatched = enqueue("work_sessions", "s-2", R"({"ended_at":"x"})", "UPDATE");
  const auto odd = enqueue("work_sessions", "s-3", R"({})", "insert");
  answer_with([](const platform::HttpRequest& r, const std::string&) {
    // Another user's session, or one that is gone: row-level security lets the PATCH change
    // nothing, and the backend answers success all the same.
    if (r.url.find("s-2") != std::string::npos) return answer(200, "[]");
    return answer(200, R"([{"id":"s-1"}])");
  });
  auto syncer = make_syncer();
  syncer.tick();
  ASSERT_EQ(requests().size(), 2u);
  const auto r = requests()[0];
  EXPECT_EQ(r.method, platform::HttpMethod::Patch);
  EXPECT_THAT(r.url, ::testing::EndsWith("/rest/v1/work_sessions?id=eq.s-1&select=id"));
  EXPECT_EQ(*r.body, R"({"ended_at":"2025-03-04T09:00:00Z"})");
  EXPECT_THAT(r.headers, ::testing::Contains(std::pair<std::string, std::string>(
                             "Prefer", "return=representation")));
  EXPECT_EQ(row_state(matched), "<none>");
  EXPECT_EQ(row_state(unmatched),
            "failed/1/HTTP 200: the update matched no row (missing or not visible to the "
            "signed-in user)");
  // The operation is compared exactly: "insert" is not sent and counts as a failure.
  EXPECT_EQ(row_state(odd), "failed/1/Unknown operation: insert");
}

TEST_F(SyncerFixture, RefusedRowIsRetriedAfterAGrowingDelayAndRetiredAfterItsTenthFailure) {
  sign_in();
  const auto row = enqueue("activity_events", "ev-1", R"({"id":"ev-1"})");
  const std::string long_body(400, 'x');
  int attempts = 0;
  answer_with([&](const platform::HttpRequest&, const std::string& target) {
    if (target == kRefreshPath) return answer(200, grant("tok-n", "rt-n"));
    ++attempts;
    return answer(400, long_body);
  });
  auto syncer = make_syncer();
  syncer.tick();
  const auto cut = "HTTP 400: " + std::string(300, 'x') + "\u2026";
  EXPECT_EQ(row_state(row), "failed/1/" + cut);
  EXPECT_THAT(log_lines(),
              ElementsAre("ERROR syncer: Sync failed [activity_events.INSERT]: " + cut));
  // Passes every 30 s for five minutes: the delay has grown past them.
  for (int i = 0; i < 10; ++i) {
    sim.clock.advance(30s);
    syncer.tick();
  }
  EXPECT_EQ(attempts, 3);
  for (int i = 0; i < 24 * 120; ++i) {
    sim.clock.advance(30s);
    syncer.tick();
  }
  EXPECT_EQ(attempts, 10);
  EXPECT_EQ(row_state(row), "failed/10/" + cut);
}

TEST_F(SyncerFixture, RefusalsOtherThanUnreachableCountAndThePassGoesOn) {
  sign_in();
  const auto event = enqueue("activity_events", "ev-1", R"({"id":"ev-1"})");
  const auto bad = enqueue("activity_heartbeats", "hb-1", R"({"id":"hb-1"})");
  const auto good = enqueue("activity_heartbeats", "hb-2", R"({"id":"hb-2"})");
  answer_with([](const platform::HttpRequest& r, const std::string&) {
    if (r.body->find("ev-1") != std::string::npos) return answer(409, R"({"code":"23505"})");
    if (r.body->find("hb-1") != std::string::npos) return answer(400, "bad");
    return answer(201);
  });
  auto syncer = make_syncer();
  syncer.tick();
  EXPECT_EQ(row_state(event), R"(failed/1/HTTP 409: {"code":"23505"})");
  EXPECT_EQ(row_state(bad), "failed/1/HTTP 400: bad");
  EXPECT_EQ(row_state(good), "<none>");
  EXPECT_THAT(
      log_lines(),
      ElementsAre(R"(ERROR syncer: Conflict [activity_events.INSERT]: HTTP 409: {"code":"23505"})",
                  "ERROR syncer: Sync failed [activity_heartbeats.INSERT]: HTTP 400: bad"));
}

// An outage costs no attempt: the pass ends at the first row the backend could not take, and that
// row and the rest keep their status.
TEST_F(SyncerFixture, UnreachableBackendEndsThePassWithoutConsumingAnAttempt) {
  const std::vector<std::pair<std::string, SimResult>> cases = {
      {"reset", std::unexpected(std::string("Recv failure: Connection reset by peer"))},
      {"408", answer(408, "timeout")},
      {"429", answer(429, "slow down")},
      {"500", answer(500, "internal error")},
      {"502", answer(502, "bad gateway")},
      {"503", answer(503, "unavailable")},
      {"504", answer(504, "gateway timeout")},
      {"520", answer(520, "unknown error")},
      {"523", answer(523, "origin unreachable")},
      {"599", answer(599, "network connect timeout")},
  };
  sign_in();
  const auto first = enqueue("activity_events", "ev-1", R"({"id":"ev-1"})");
  const auto second = enqueue("activity_events", "ev-2", R"({"id":"ev-2"})");
  std::size_t sent = 0;
  for (const auto& [name, result] : cases) {
    SCOPED_TRACE(name);
    auto syncer = make_syncer();
    sim.captured.reset();
    answer_with([&](const platform::HttpRequest&, const std::string&) { return result; });
    sim.clock.advance(30s);
    syncer.tick();
    EXPECT_EQ(requests().size(), ++sent);
    EXPECT_EQ(row_state(first), "pending/0/");
    EXPECT_EQ(row_state(second), "pending/0/");
    ASSERT_EQ(log_lines().size(), 1u);
    EXPECT_THAT(log_lines()[0], HasSubstr("WARN syncer: Delivery postponed, backend unreachable "
                                          "[activity_events.INSERT]: "));
    EXPECT_THAT(log_lines()[0], HasSubstr(name == "reset" ? "Connection reset" : "HTTP " + name));
  }

  answer_with([](const platform::HttpRequest&, const std::string&) { return answer(201); });
  sim.clock.advance(30s);
  make_syncer().tick();
  EXPECT_EQ(queued(), 0);
}

// Fifteen minutes of a backend in trouble, then a healthy one: every row arrives and none spent an
// attempt, whatever the trouble was.
TEST_F(SyncerFixture, FifteenMinutesOfServerTroubleSpendNoAttempt) {
  struct Trouble {
    std::string name;
    std::function<SimResult(const platform::HttpRequest&, const std::string&)> answer;
  };
  const std::vector<Trouble> cases = {
      {"500", [](auto&, auto&) { return answer(500, "internal"); }},
      {"520", [](auto&, auto&) { return answer(520, "unknown"); }},
      {"523", [](auto&, auto&) { return answer(523, "origin unreachable"); }},
      // A token that still looks fresh here but that the backend refuses (the wall clock stepped
      // back, a snapshot was restored); refreshing works, the REST calls keep refusing.
      {"401 fresh token",
       [](const platform::HttpRequest&, const std::string& target) {
         if (target == kRefreshPath) return answer(200, grant("tok-new", "rt-new"));
         return answer(401, R"({"message":"JWT expired"})");
       }},
  };
  for (const auto& trouble : cases) {
    SCOPED_TRACE(trouble.name);
    query("DELETE FROM outbox");
    sign_in();
    std::vector<std::string> ids;
    for (int i = 0; i < 5; ++i)
      ids.push_back(enqueue("activity_heartbeats", "hb", R"({"n":)" + std::to_string(i) + "}"));
    answer_with(trouble.answer);
    auto syncer = make_syncer();
    for (int pass = 0; pass < 30; ++pass) {
      syncer.tick();
      sim.clock.advance(30s);
    }
    EXPECT_EQ(query("SELECT max(sync_attempts) FROM outbox"), "0");
    EXPECT_EQ(queued(), 5);
    answer_with([](const platform::HttpRequest& r, const std::string& target) {
      if (target == kRefreshPath) return answer(200, grant("tok-ok", "rt-ok"));
      (void)r;
      return answer(201);
    });
    // The first answer after an outage ends its pass; the next pass delivers the rest.
    syncer.tick();
    sim.clock.advance(30s);
    syncer.tick();
    EXPECT_EQ(queued(), 0);
  }
}

// A row whose request alone always breaks the connection is set aside after a few passes: the rows
// behind it go, and then it spends its attempts as any refused row.
TEST_F(SyncerFixture, APoisonedRowDoesNotHoldTheRowsBehindIt) {
  sign_in();
  const auto poisoned = enqueue("activity_events", "ev-0", R"({"id":"ev-0"})");
  answer_with([](const platform::HttpRequest& r, const std::string&) -> SimResult {
    if (r.body->find("ev-0") != std::string::npos) {
      return std::unexpected(std::string("Recv failure: Connection reset by peer"));
    }
    return answer(201);
  });
  auto syncer = make_syncer();
  for (int pass = 0; pass < 40; ++pass) {
    enqueue("activity_heartbeats", "hb", R"({"pass":)" + std::to_string(pass) + "}");
    syncer.tick();
    sim.clock.advance(30s);
  }
  // Held back for the first passes only.
  EXPECT_LE(std::stoll(query("SELECT count(*) FROM outbox WHERE table_name = "
                             "'activity_heartbeats'")),
            1);
  EXPECT_THAT(row_state(poisoned), ::testing::StartsWith("failed/"));
  EXPECT_NE(row_state(poisoned), "failed/10/");

  // An outage with the poisoned row at the head of the queue: nothing gets through, nothing is
  // spent on the rows behind it.
  const auto behind = enqueue("activity_heartbeats", "hb", R"({"id":"late"})");
  const auto spent_before = row_state(poisoned);
  answer_with([](const platform::HttpRequest&, const std::string&) -> SimResult {
    return std::unexpected(std::string("Failed to connect"));
  });
  for (int pass = 0; pass < 10; ++pass) {
    syncer.tick();
    sim.clock.advance(30s);
  }
  EXPECT_EQ(row_state(behind), "pending/0/");
}

TEST_F(SyncerFixture, DeliveriesGetTheBackendLimitsAndTheStopToken) {
  sign_in();
  enqueue("activity_events", "ev-1", R"({"id":"ev-1"})");
  StopSignal stop;
  auto syncer = make_syncer(&stop);
  syncer.tick();
  const auto limits = sim.sim.http->limits();
  ASSERT_EQ(limits.size(), 1u);
  EXPECT_EQ(limits[0].connect, sim.app.backend.connect_timeout);
  EXPECT_EQ(limits[0].stall, sim.app.backend.stall_timeout);
  EXPECT_FALSE(limits[0].total.has_value());
  EXPECT_EQ(limits[0].cancel, &stop);

  // A stop between rows ends the pass.
  enqueue("activity_events", "ev-2", R"({"id":"ev-2"})");
  stop.request();
  syncer.tick();
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(SyncerFixture, RowChangedWhileBeingSentStaysQueuedAndGoesAgainAsItIsNow) {
  sign_in();
  const auto row = enqueue("work_sessions", "s-1", R"({"id":"s-1"})");
  bool merged = false;
  answer_with([&](const platform::HttpRequest&, const std::string&) {
    if (!merged) {
      merged = true;
      EXPECT_TRUE(sim.app.outbox->merge_update("work_sessions", "s-1", R"({"ended_at":"x"})"));
    }
    return answer(201);
  });
  auto syncer = make_syncer();
  syncer.tick();
  EXPECT_EQ(row_state(row), "pending/0/");
  sim.clock.advance(30s);
  syncer.tick();
  ASSERT_EQ(requests().size(), 2u);
  EXPECT_EQ(*requests()[1].body, R"({"ended_at":"x","id":"s-1"})");
  EXPECT_EQ(queued(), 0);
}

TEST_F(SyncerFixture, FreshToken401ForcesARealRefreshAndARefusedRetrySpendsNoAttempt) {
  sign_in();
  const auto row = enqueue("activity_events", "ev-1", R"({"id":"ev-1"})");
  answer_with([](const platform::HttpRequest& r, const std::string& target) {
    if (target == kRefreshPath) return answer(200, grant("tok-2", "rt-2"));
    if (bearer(r) == "Bearer tok-2") return answer(201);
    return answer(401, R"({"message":"JWT expired"})");
  });
  auto syncer = make_syncer();
  syncer.tick();
  ASSERT_EQ(targets(),
            (std::vector<std::string>{"/rest/v1/activity_events", std::string(kRefreshPath),
                                      "/rest/v1/activity_events"}));
  EXPECT_EQ(bearer(requests()[2]), "Bearer tok-2");
  EXPECT_EQ(queued(), 0);

  // The refreshed token refused too: the pass ends, the row keeps its attempts, and without a
  // stored password the employee is asked to sign in again.
  const auto second = enqueue("activity_events", "ev-2", R"({"id":"ev-2"})");
  answer_with([](const platform::HttpRequest&, const std::string& target) {
    if (target == kRefreshPath) return answer(200, grant("tok-3", "rt-3"));
    return answer(401, R"({"message":"JWT expired"})");
  });
  sim.clock.advance(30s);
  syncer.tick();
  EXPECT_EQ(row_state(second), "pending/0/");
  ASSERT_EQ(events.all().size(), 1u);
  EXPECT_EQ(events.all()[0].first, "auth-expired");
  (void)row;
}

TEST_F(SyncerFixture, DueToken401IsRefreshedAndTheRestOfThePassUsesTheNewToken) {
  sign_in("tok-1", 3600);
  for (int i = 0; i < 3; ++i)
    enqueue("activity_heartbeats", "hb", R"({"n":)" + std::to_string(i) + "}");
  answer_with([&](const platform::HttpRequest& r, const std::string& target) {
    if (target == kRefreshPath) return answer(200, grant("tok-2", "rt-2"));
    if (bearer(r) == "Bearer tok-1") {
      // The first row goes through, then the token runs out.
      if (r.body->find(R"("n":0)") != std::string::npos) {
        sim.clock.advance(3400s);
        return answer(201);
      }
      return answer(401, "expired");
    }
    return answer(201);
  });
  auto syncer = make_syncer();
  syncer.tick();
  std::vector<std::string> tokens;
  for (const auto& r : requests())
    tokens.push_back(bearer(r));
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           "/rest/v1/activity_heartbeats", "/rest/v1/activity_heartbeats",
                           std::string(kRefreshPath), "/rest/v1/activity_heartbeats",
                           "/rest/v1/activity_heartbeats"}));
  EXPECT_EQ(tokens, (std::vector<std::string>{"Bearer tok-1", "Bearer tok-1", "", "Bearer tok-2",
                                              "Bearer tok-2"}));
  EXPECT_EQ(queued(), 0);
}

TEST_F(SyncerFixture, LostBackgroundAuthIsReportedOnceAndItsRecoveryOnce) {
  sign_in("tok-1", 100);  // due: the first tick refreshes
  const auto row = enqueue("activity_events", "ev-1", R"({"id":"ev-1"})");
  answer_with([](const platform::HttpRequest&, const std::string& target) {
    if (target == kRefreshPath) return answer(400, R"({"error_code":"refresh_token_not_found"})");
    return answer(201);
  });
  auto syncer = make_syncer();
  syncer.tick();
  sim.clock.advance(30s);
  syncer.tick();
  EXPECT_EQ(targets(),
            (std::vector<std::string>{std::string(kRefreshPath), std::string(kRefreshPath)}));
  EXPECT_EQ(row_state(row), "pending/0/");
  ASSERT_EQ(events.all().size(), 1u);
  EXPECT_EQ(events.all()[0].first, "auth-expired");
  EXPECT_EQ(events.all()[0].second, nlohmann::json({{"reason", "no_credentials"}}));
  EXPECT_THAT(log_lines(),
              ::testing::Contains(HasSubstr(
                  "WARN syncer: Refresh auth_invalid: HTTP 400 \u2014 "
                  R"({"error_code":"refresh_token_not_found"} — running silent_reauth)")));

  // The user signs in again through the interface.
  sign_in("tok-9", 3600);
  sim.clock.advance(30s);
  syncer.tick();
  sim.clock.advance(30s);
  syncer.tick();
  ASSERT_EQ(events.all().size(), 2u);
  EXPECT_EQ(events.all()[1].first, "auth-recovered");
  EXPECT_TRUE(events.all()[1].second.is_null());
  EXPECT_EQ(queued(), 0);
  EXPECT_FALSE(syncer.auth_expired_reported());
}

TEST_F(SyncerFixture, RejectedStoredPasswordIsRemovedAndReportedAsChanged) {
  sign_in("tok-1", 100);
  ASSERT_TRUE(sim.app.credentials->save_password(kEmail, "old-password"));
  answer_with([](const platform::HttpRequest&, const std::string& target) {
    if (target == kRefreshPath)
      return answer(400, R"({"error_code":"refresh_token_already_used"})");
    if (target == kPasswordPath) return answer(400, R"({"error_code":"invalid_credentials"})");
    return answer(201);
  });
  auto syncer = make_syncer();
  syncer.tick();
  EXPECT_FALSE(sim.app.credentials->get_password(kEmail).has_value());
  ASSERT_EQ(events.all().size(), 1u);
  EXPECT_EQ(events.all()[0].second, nlohmann::json({{"reason", "password_changed"}}));
}

TEST_F(SyncerFixture, SilentReauthWithTheStoredPasswordCarriesOnWithTheNewToken) {
  sign_in("tok-1", 100);
  ASSERT_TRUE(sim.app.credentials->save_password(kEmail, "pw"));
  enqueue("activity_events", "ev-1", R"({"id":"ev-1"})");
  answer_with([](const platform::HttpRequest&, const std::string& target) {
    if (target == kRefreshPath) return answer(400, R"({"error":"invalid_grant"})");
    if (target == kPasswordPath) return answer(200, grant("tok-3", "rt-3"));
    if (target.starts_with("/rest/v1/users"))
      return answer(
          200,
          R"([{"id":"user-1","email":"ana@corvane.test","full_name":"Ana","role":"employee"}])");
    return answer(201);
  });
  auto syncer = make_syncer();
  syncer.tick();
  EXPECT_EQ(bearer(requests().back()), "Bearer tok-3");
  EXPECT_EQ(queued(), 0);
  EXPECT_TRUE(events.all().empty());
}

TEST_F(SyncerFixture, AuthLostMidPassStopsAtThatRowWithoutCountingIt) {
  sign_in("tok-1", 3600);
  const auto first = enqueue("activity_events", "ev-1", R"({"id":"ev-1"})");
  const auto second = enqueue("activity_events", "ev-2", R"({"id":"ev-2"})");
  answer_with([&](const platform::HttpRequest&, const std::string& target) {
    if (target == kRefreshPath) return answer(400, R"({"error":"invalid_grant"})");
    sim.clock.advance(3400s);  // due from now on
    return answer(401, "expired");
  });
  auto syncer = make_syncer();
  syncer.tick();
  EXPECT_EQ(targets(),
            (std::vector<std::string>{"/rest/v1/activity_events", std::string(kRefreshPath)}));
  EXPECT_EQ(row_state(first), "pending/0/");
  EXPECT_EQ(row_state(second), "pending/0/");
  ASSERT_EQ(events.all().size(), 1u);
  EXPECT_EQ(events.all()[0].first, "auth-expired");
  EXPECT_THAT(log_lines(), ::testing::Contains(HasSubstr("WARN syncer: Refresh mid-batch "
                                                         "auth_invalid: HTTP 400")));
}

TEST_F(SyncerFixture, RefreshNetworkErrorEndsTheTickQuietly) {
  sign_in("tok-1", 100);
  const auto row = enqueue("activity_events", "ev-1", R"({"id":"ev-1"})");
  answer_with([](const platform::HttpRequest&, const std::string&) { return answer(503, "down"); });
  auto syncer = make_syncer();
  syncer.tick();
  EXPECT_EQ(targets(), std::vector<std::string>{std::string(kRefreshPath)});
  EXPECT_EQ(row_state(row), "pending/0/");
  EXPECT_TRUE(events.all().empty());
  EXPECT_THAT(log_lines(), ::testing::Contains("WARN syncer: Refresh network error (no banner): "
                                               "HTTP 503 \u2014 down"));
}

TEST_F(SyncerFixture, WakeTickForcesARefreshThatAsksOnlyWhenTheTokenIsDue) {
  sign_in("tok-1", 3600 * 3);
  auto syncer = make_syncer();
  sim.clock.advance(300s);  // exactly the threshold: not a wake
  syncer.tick();
  EXPECT_TRUE(log_lines().empty());

  sim.clock.advance(1h);  // still fresh: refresh answers the held token
  syncer.tick();
  EXPECT_THAT(log_lines(), ElementsAre("INFO watchdog: Wake detected (elapsed 3600s since last "
                                       "tick), forcing refresh"));
  EXPECT_TRUE(requests().empty());

  answer_with([](const platform::HttpRequest&, const std::string&) {
    return answer(200, grant("tok-2", "rt-2"));
  });
  sim.clock.advance(2h - 4min);  // due now
  syncer.tick();
  EXPECT_EQ(targets(), std::vector<std::string>{std::string(kRefreshPath)});
}

}  // namespace
}  // namespace corvane::testing
