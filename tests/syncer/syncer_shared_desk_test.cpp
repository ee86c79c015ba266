// A shared workstation: one employee signs out and the next signs in while a pass delivers the
// first one's backlog. Their rows go under their own token or not at all.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "syncer_fixture.h"

namespace corvane::testing {
namespace {

using ::testing::Contains;

struct SharedDeskCase {
  const char* name;
  // Ana's token is due at the tick: the pass runs on one issued in this tick.
  bool fresh_token;
  long refusal;
};

struct SharedDeskTest : SyncerFixture, ::testing::WithParamInterface<SharedDeskCase> {};

TEST_P(SharedDeskTest, AnasRowsNeverGoUnderBrunosTokenAndSpendNothing) {
  const auto& c = GetParam();
  sign_in("tok-ana", c.fresh_token ? 0 : 3600);
  std::vector<std::string> rows;
  for (int n = 0; n < 120; ++n) {
    rows.push_back(enqueue("activity_heartbeats", fmt::format("hb-{}", n),
                           fmt::format(R"({{"id":"hb-{}"}})", n)));
    sim.clock.advance(std::chrono::seconds(1));  // rows of one second have no set order
  }
  const auto brunos =
      enqueue("activity_heartbeats", "hb-bruno", R"({"id":"hb-bruno"})", "INSERT", "user-2");
  std::atomic<int> batches{0};
  answer_with([&](const platform::HttpRequest& r, const std::string& target) {
    if (target == kRefreshPath) {
      // Whoever is signed in now gets a token: the refresh answers Bruno's session after the
      // switch.
      return sim.app.token_manager->user_id() == "user-2" ? answer(200, grant("tok-bruno", "rt-b"))
                                                          : answer(200, grant("tok-ana2", "rt-a"));
    }
    if (bearer(r) == "Bearer tok-bruno") return answer(403, R"({"code":"42501"})");
    if (++batches == 2) {
      // Ana signs out and Bruno signs in while her second batch is on its way.
      sim.app.token_manager->clear();
      sim.app.token_manager->set_tokens("tok-bruno", "rt-b", 3600, "user-2", "bruno@corvane.test");
      return c.refusal == 401 ? answer(401, R"({"message":"JWT expired"})")
                              : answer(403, R"({"code":"42501"})");
    }
    return answer(201);
  });

  auto syncer = make_syncer();
  syncer.tick();

  for (const auto& r : requests())
    EXPECT_NE(bearer(r), "Bearer tok-bruno") << r.url;
  EXPECT_EQ(batches.load(), 2) << "the pass went on after the switch";
  // The first batch went; the refused one and the rest wait whole, no attempt spent.
  EXPECT_EQ(queued(), 120 - 50 + 1);
  for (std::size_t n = 50; n < rows.size(); ++n)
    ASSERT_EQ(row_state(rows[n]), "pending/0/") << n;
  EXPECT_EQ(row_state(brunos), "pending/0/");
  EXPECT_THAT(log_lines(), Contains("INFO syncer: Signed-in user changed during the pass; the rows "
                                    "of user-1 wait for their own token"));
}

INSTANTIATE_TEST_SUITE_P(Refusals, SharedDeskTest,
                         ::testing::Values(SharedDeskCase{"Forbidden", false, 403},
                                           SharedDeskCase{"ForbiddenToAFreshToken", true, 403},
                                           SharedDeskCase{"Unauthorized", false, 401}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane::testing
