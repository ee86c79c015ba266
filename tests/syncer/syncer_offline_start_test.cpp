#include <gmock/gmock.h>

#include "syncer/syncer_fixture.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;

const std::string kAnaRow =
    R"([{"id":"user-1","email":"ana@corvane.test","full_name":"Ana","role":"employee"}])";

struct OfflineStartFixture : SyncerFixture {
  // What a restore without network leaves: the stored refresh token, the stored identity, no
  // access token.
  void restore_offline() {
    ASSERT_TRUE(sim.app.credentials->identity().save_user(
        {"user-1", std::string(kEmail), "Ana", "employee"}));
    ASSERT_TRUE(
        sim.app.credentials->identity().save_consent("user-1", StoredConsent{"consent-1", "v1"}));
    sim.app.token_manager->restore_refresh_token("rt-1", "user-1", std::string(kEmail));
    sim.captured.reset();
  }
  std::vector<std::string> event_names() const {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events.all())
      out.push_back(name);
    return out;
  }
};

TEST_F(OfflineStartFixture, EveryTickTriesTheRefreshAndTheFirstThatGetsThroughRecoversOnce) {
  restore_offline();
  const auto session = enqueue("work_sessions", "s-1", R"({"id":"s-1","user_id":"user-1"})");
  const auto event = enqueue("activity_events", "ev-1", R"({"id":"ev-1"})");
  bool online = false;
  answer_with([&](const platform::HttpRequest&, const std::string& target) -> SimResult {
    if (!online) return std::unexpected(std::string("Couldn't connect to server"));
    if (target == kRefreshPath) return answer(200, grant("tok-2", "rt-2"));
    return answer(201);
  });
  auto syncer = make_syncer();
  for (int i = 0; i < 3; ++i) {
    syncer.tick();
    sim.clock.advance(30s);
  }
  // Offline: one refresh per tick, no delivery, nothing spent, nothing told.
  EXPECT_EQ(targets(), std::vector<std::string>(3, std::string(kRefreshPath)));
  EXPECT_EQ(row_state(session), "pending/0/");
  EXPECT_EQ(row_state(event), "pending/0/");
  EXPECT_TRUE(events.all().empty());
  EXPECT_THAT(log_lines(), Contains(HasSubstr("WARN syncer: Refresh network error (no banner): "
                                              "Refresh network error: ")));

  online = true;
  syncer.tick();
  sim.clock.advance(30s);
  syncer.tick();
  EXPECT_EQ(event_names(), std::vector<std::string>{"auth-recovered"});
  EXPECT_EQ(queued(), 0);
  EXPECT_EQ(bearer(requests().back()), "Bearer tok-2");
  EXPECT_FALSE(sim.app.token_manager->refresh_token_only());
  // The rotated refresh token is the one a later start resumes with.
  EXPECT_EQ(sim.app.credentials->read_refresh_token(kEmail), "rt-2");
}

TEST_F(OfflineStartFixture, ARefreshMadeByACommandStillEndsTheOfflineLook) {
  restore_offline();
  answer_with([](const platform::HttpRequest&, const std::string& target) {
    if (target == kRefreshPath) return answer(200, grant("tok-2", "rt-2"));
    return answer(201);
  });
  // The PIN check (or a session command) got through before the syncer's tick.
  EXPECT_EQ(sim.app.token_manager->get_valid_token().text, "tok-2");
  auto syncer = make_syncer();
  syncer.tick();
  sim.clock.advance(30s);
  syncer.tick();
  EXPECT_EQ(event_names(), std::vector<std::string>{"auth-recovered"});
}

TEST_F(OfflineStartFixture, ARefusedRestoredTokenWithoutPasswordAsksForSignInAndKeepsTheRows) {
  restore_offline();
  const auto event = enqueue("activity_events", "ev-1", R"({"id":"ev-1"})");
  answer_with([](const platform::HttpRequest&, const std::string& target) {
    if (target == kRefreshPath) return answer(400, R"({"error_code":"refresh_token_not_found"})");
    return answer(201);
  });
  auto syncer = make_syncer();
  syncer.tick();
  sim.clock.advance(30s);
  syncer.tick();
  ASSERT_EQ(event_names(), std::vector<std::string>{"auth-expired"});
  EXPECT_EQ(events.all()[0].second, nlohmann::json({{"reason", "no_credentials"}}));
  EXPECT_FALSE(sim.app.credentials->identity().read().has_value());
  EXPECT_EQ(row_state(event), "pending/0/");
}

TEST_F(OfflineStartFixture, ARefusedRestoredTokenRecoveredWithThePasswordKeepsTheConsent) {
  restore_offline();
  ASSERT_TRUE(sim.app.credentials->save_password(kEmail, "pw"));
  answer_with([](const platform::HttpRequest&, const std::string& target) {
    if (target == kRefreshPath) return answer(400, R"({"error":"invalid_grant"})");
    if (target == kPasswordPath) return answer(200, grant("tok-3", "rt-3"));
    if (target.starts_with("/rest/v1/users")) return answer(200, kAnaRow);
    return answer(201);
  });
  auto syncer = make_syncer();
  syncer.tick();
  EXPECT_EQ(event_names(), std::vector<std::string>{"auth-recovered"});
  const auto identity = sim.app.credentials->identity().read();
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(identity->consent, (StoredConsent{"consent-1", "v1"}));
}

}  // namespace
}  // namespace corvane::testing
