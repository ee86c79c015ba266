#include <gmock/gmock.h>

#include <mutex>
#include <vector>

#include "support/sim_app.h"
#include "syncer/agent_status_report.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

TEST(ClockOffset, IsTheWorkstationsLeadOnTheBackendsDate) {
  const UtcTime noon{std::chrono::sys_days{std::chrono::December / 17 / 2026} + 12h};
  const char* backend_noon = "Thu, 17 Dec 2026 12:00:00 GMT";
  struct Case {
    const char* what;
    const char* date;
    UtcTime sent;
    UtcTime received;
    std::optional<std::int64_t> offset;
  };
  const Case cases[] = {
      {"the same clock", backend_noon, noon, noon + 1s, 0},
      {"five minutes ahead", backend_noon, noon + 5min, noon + 5min + 200ms, 300},
      {"an hour behind", backend_noon, noon - 1h, noon - 1h + 800ms, -3600},
      // The answer took 4 s: the backend dated it somewhere in between, its middle here.
      {"a slow answer", backend_noon, noon - 1500ms, noon + 2500ms, 0},
      {"no date", "", noon, noon, std::nullopt},
      {"an unreadable date", "tomorrow", noon, noon, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clock_offset_seconds(c.date, c.sent, c.received), c.offset) << c.what;
}

struct AgentStatusReport : ::testing::Test {
  void SetUp() override {
    sim.sim.http->set_handler([this](const platform::HttpRequest& r)
                                  -> std::expected<platform::HttpResponse, std::string> {
      std::lock_guard lock(mutex);
      requests.push_back(r);
      return platform::HttpResponse{answer_status, std::string(), "application/json", "", date};
    });
  }

  AgentStatus status() const {
    return {.user_id = "user-1",
            .computer_hostname = "POSTE-7",
            .agent_version = "0.1.0",
            .os = "Windows 10.0.19045",
            .queued_rows = 40,
            .oldest_queued_at = 1'765'800'000,
            .backend_source = "policy",
            .proxy_source = "system",
            .call_detection = "available",
            .recording = true};
  }

  SimApp sim;
  std::mutex mutex;
  std::vector<platform::HttpRequest> requests;
  long answer_status = 201;
  std::string date = "Wed, 04 Mar 2025 08:00:00 GMT";  // the sim clock's start, 08:00 UTC
};

TEST_F(AgentStatusReport, UpsertsTheRowAndCarriesTheOffsetTheLastAnswerShowed) {
  sim.app.token_manager->set_tokens("tok-1", "rt-1", 3600, "user-1", "ana@corvane.test");
  AgentStatusReporter reporter(sim.clock, sim.app.backend, sim.app.token_manager);
  sim.clock.step_wall(90s);  // this workstation is 90 s ahead
  ASSERT_TRUE(reporter.send(status()));
  ASSERT_TRUE(reporter.send(status()));
  ASSERT_EQ(requests.size(), 2U);
  const auto& first = requests[0];
  EXPECT_EQ(first.method, platform::HttpMethod::Post);
  EXPECT_THAT(first.url, ::testing::EndsWith("/rest/v1/agent_status"));
  EXPECT_THAT(first.headers, ::testing::Contains(std::pair<std::string, std::string>(
                                 "Prefer", "resolution=merge-duplicates")));
  EXPECT_THAT(first.headers, ::testing::Contains(std::pair<std::string, std::string>(
                                 "Authorization", "Bearer tok-1")));
  EXPECT_EQ(*first.body,
            R"({"agent_version":"0.1.0","backend_source":"policy","call_detection":"available",)"
            R"("clock_offset_seconds":null,"computer_hostname":"POSTE-7","last_delivery_at":null,)"
            R"("oldest_queued_at":"2025-12-15T12:00:00+00:00","os":"Windows 10.0.19045",)"
            R"("proxy_source":"system","queued_rows":40,"recording":true,"user_id":"user-1"})");
  EXPECT_THAT(*requests[1].body, ::testing::HasSubstr(R"("clock_offset_seconds":90,)"));
  EXPECT_EQ(reporter.clock_offset(), 90);
}

TEST_F(AgentStatusReport, SaysWhyARowDidNotLand) {
  AgentStatusReporter reporter(sim.clock, sim.app.backend, sim.app.token_manager);
  EXPECT_EQ(reporter.send(status()).error(), "nobody is signed in");
  EXPECT_TRUE(requests.empty());
  sim.app.token_manager->set_tokens("tok-1", "rt-1", 3600, "user-1", "ana@corvane.test");
  answer_status = 403;
  EXPECT_THAT(reporter.send(status()).error(), ::testing::StartsWith("HTTP 403"));
}

}  // namespace
}  // namespace corvane::testing
