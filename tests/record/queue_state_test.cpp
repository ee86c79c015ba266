#include <gmock/gmock.h>

#include "backend/agent_version.h"
#include "record/record_fixture.h"

namespace corvane::testing {
namespace {

class QueueState : public RecordFixture {};

TEST_F(QueueState, CountsTheEmployeesWaitingRowsAndExplainsRefusals) {
  EXPECT_EQ(get_local_queue_state(sources()).value(),
            (nlohmann::ordered_json{{"agent_version", agent_version()},
                                    {"waiting", 0},
                                    {"oldest_queued_at", nullptr},
                                    {"last_delivery_at", nullptr},
                                    {"refused", nlohmann::ordered_json::array()},
                                    {"refused_total", 0}}));

  queue("work_sessions", "INSERT", "s1", {{"id", "s1"}});
  clock.advance(std::chrono::minutes{5});
  queue("activity_heartbeats", "INSERT", "h1", {{"id", "h1"}});
  queue("activity_events", "INSERT", "e1", {{"id", "e1"}});
  queue("activity_events", "INSERT", "x1", {{"id", "x1"}}, kOtherUser);
  const auto rows = outbox->read_queued(0, 10).value();
  ASSERT_EQ(rows.size(), 4U);
  ASSERT_TRUE(outbox->mark_failed(rows[1].id, "HTTP 409: duplicate key").has_value());
  for (int i = 0; i < OutboxStore::kMaxAttempts; ++i)
    ASSERT_TRUE(outbox->mark_failed(rows[2].id, "Network error: Connection refused").has_value());
  ASSERT_TRUE(outbox->mark_failed(rows[3].id, "HTTP 400: other user's row").has_value());

  const auto state = get_local_queue_state(sources()).value();
  EXPECT_EQ(state["waiting"], 3);
  EXPECT_EQ(state["oldest_queued_at"], "2026-12-16T00:00:00+00:00");
  ASSERT_EQ(state["refused"].size(), 2U);
  const auto& conflict = state["refused"][0];
  EXPECT_EQ(conflict["kind"], "heartbeat");
  EXPECT_EQ(conflict["detail"], "HTTP 409: duplicate key");
  EXPECT_THAT(conflict["reason"].get<std::string>(), ::testing::HasSubstr("conflit"));
  EXPECT_EQ(conflict["attempts"], 1);
  EXPECT_EQ(conflict["given_up"], false);
  EXPECT_EQ(conflict["queued_at"], "2026-12-16T00:05:00+00:00");
  const auto& exhausted = state["refused"][1];
  EXPECT_EQ(exhausted["kind"], "activity_event");
  EXPECT_EQ(exhausted["attempts"], OutboxStore::kMaxAttempts);
  EXPECT_EQ(exhausted["given_up"], true);
  EXPECT_THAT(exhausted["reason"].get<std::string>(), ::testing::HasSubstr("joint"));
  EXPECT_EQ(state["last_delivery_at"], nullptr);

  // A delivery is remembered after its row is gone.
  clock.advance(std::chrono::minutes{1});
  const OutboxRow delivered{rows[0].id,        rows[0].table_name, rows[0].operation,
                            rows[0].target_id, rows[0].payload,    0};
  ASSERT_TRUE(outbox->remove(delivered).value());
  const auto after = get_local_queue_state(sources()).value();
  EXPECT_EQ(after["waiting"], 2);
  EXPECT_EQ(after["last_delivery_at"], "2026-12-16T00:06:00+00:00");
}

}  // namespace
}  // namespace corvane::testing
