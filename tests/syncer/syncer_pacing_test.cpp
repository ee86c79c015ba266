#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "syncer/pass_pacing.h"
#include "syncer_fixture.h"

namespace corvane::testing {
namespace {

using ::testing::Contains;
using namespace std::chrono_literals;

// The extreme draws bound every wait: the period ± 10 %, anywhere in one period after a spread
// ending, at least the Retry-After (up to ten minutes) whatever the draw.
TEST(PassPacing, WaitsStayWithinTheirBounds) {
  struct Case {
    std::string name;
    PassEnding ending;
    std::chrono::nanoseconds lowest, highest;
  };
  const std::vector<Case> cases = {
      {"steady", {}, 27s, 33s},
      {"spread", {.spread = true}, 0s, 30s},
      {"Retry-After shorter than the period", {.retry_after = 10s}, 27s, 33s},
      {"Retry-After", {.retry_after = 120s}, 120s, 120s},
      {"Retry-After after a spread", {.spread = true, .retry_after = 120s}, 120s, 120s},
      {"Retry-After past the cap", {.retry_after = 7200s}, 600s, 600s},
  };
  const UniformSource lowest = [] { return 0.0; };
  const UniformSource highest = [] { return std::nextafter(1.0, 0.0); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(next_pass_wait(30s, c.ending, lowest), c.lowest);
    EXPECT_NEAR(std::chrono::duration<double>(next_pass_wait(30s, c.ending, highest)).count(),
                std::chrono::duration<double>(c.highest).count(), 1e-6);
  }
}

TEST(PassPacing, SeededSourcesDrawApart) {
  const auto a = seeded_uniform_source();
  const auto b = seeded_uniform_source();
  std::vector<double> from_a, from_b;
  for (int i = 0; i < 4; ++i) {
    from_a.push_back(a());
    from_b.push_back(b());
    EXPECT_GE(from_a.back(), 0.0);
    EXPECT_LT(from_a.back(), 1.0);
  }
  EXPECT_NE(from_a, from_b);
}

// A 429 or 503 naming a Retry-After ends the pass at once, costs no attempt, and the wait before
// the next pass is at least what it asked for, in seconds or as a date.
TEST_F(SyncerFixture, RetryAfterEndsThePassAndSetsTheNextWait) {
  struct Case {
    std::string name;
    long status;
    std::string header;
    std::optional<std::chrono::seconds> asked;
  };
  // The sim clock's now, as an HTTP date, 90 s later.
  const auto date = [this](std::chrono::seconds later) {
    const auto t = std::chrono::floor<std::chrono::seconds>(sim.clock.now_utc() + later);
    const auto day = std::chrono::floor<std::chrono::days>(t);
    const std::chrono::year_month_day ymd{day};
    const std::chrono::hh_mm_ss hms{t - day};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return fmt::format("Tue, {:02} {} {} {:02}:{:02}:{:02} GMT", unsigned(ymd.day()),
                       kMonths[unsigned(ymd.month()) - 1], int(ymd.year()), hms.hours().count(),
                       hms.minutes().count(), hms.seconds().count());
  };
  const std::vector<Case> cases = {
      {"503 in seconds", 503, "120", 120s},
      {"429 in seconds", 429, " 45 ", 45s},
      {"503 as a date", 503, date(90s), 90s},
      {"503 as a date already past", 503, date(-90s), 0s},
      {"503 unreadable", 503, "soon", std::nullopt},
      {"500 is not asked to wait", 500, "120", std::nullopt},
  };
  sign_in();
  const auto first = enqueue("activity_events", "ev-1", R"({"id":"ev-1"})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer_with([&](const platform::HttpRequest&, const std::string&) {
      platform::HttpResponse busy{c.status, std::string("busy"), "application/json"};
      busy.retry_after = c.header;
      return SimResult(busy);
    });
    const auto before = requests().size();
    auto syncer = make_syncer();
    syncer.tick();
    EXPECT_EQ(requests().size() - before, 1u);
    EXPECT_EQ(row_state(first), "pending/0/");
    EXPECT_EQ(syncer.pass_ending().retry_after, c.asked);
  }
}

// After an outage the first answer ends the pass: the workstations that waited all find the
// backend back within one period, and the rest of each queue goes at a random point of the next.
TEST_F(SyncerFixture, FirstAnswerAfterAnOutageEndsThePassAndSpreadsTheNext) {
  sign_in();
  enqueue("activity_events", "ev-1", R"({"id":"ev-1"})");
  enqueue("work_sessions", "s-1", R"({"ended_at":"t"})", "UPDATE");
  enqueue("work_sessions", "s-2", R"({"ended_at":"t"})", "UPDATE");
  bool down = true;
  answer_with([&](const platform::HttpRequest&, const std::string&) {
    return down ? SimResult(std::unexpected(std::string("Connection refused")))
                : answer(200, R"([{"id":"x"}])");
  });
  auto syncer = make_syncer();
  syncer.tick();
  EXPECT_FALSE(syncer.pass_ending().spread);
  EXPECT_EQ(queued(), 3);

  down = false;
  sim.clock.advance(30s);
  syncer.tick();
  EXPECT_TRUE(syncer.pass_ending().spread);
  EXPECT_EQ(queued(), 2);
  EXPECT_THAT(log_lines(), Contains("INFO syncer: Backend reachable again; the next pass starts at "
                                    "a random point of the period"));

  sim.clock.advance(30s);
  syncer.tick();
  EXPECT_FALSE(syncer.pass_ending().spread);
  EXPECT_EQ(queued(), 0);
}

}  // namespace
}  // namespace corvane::testing
