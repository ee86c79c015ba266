#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <set>

#include "syncer_fixture.h"

namespace corvane::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

std::string beat(int n, const std::string& session = "s-1") {
  return fmt::format(R"({{"id":"hb-{}","recorded_at":"2025-03-04T08:{:02}:00+00:00",)"
                     R"("work_session_id":"{}"}})",
                     n, n % 60, session);
}

// The ids in an insert's body, an object or an array of them.
std::vector<std::string> body_ids(const platform::HttpRequest& r) {
  std::vector<std::string> ids;
  auto body = nlohmann::json::parse(*r.body);
  if (body.is_object()) body = nlohmann::json::array({body});
  for (const auto& row : body)
    ids.push_back(row.at("id").get<std::string>());
  return ids;
}

// A backend that takes an insert only when none of its rows is refused, as PostgreSQL does for
// one statement.
std::function<SimResult(const platform::HttpRequest&, const std::string&)> refusing(
    std::set<std::string> refused, SimResult refusal) {
  return [refused = std::move(refused), refusal = std::move(refusal)](
             const platform::HttpRequest& r, const std::string&) -> SimResult {
    for (const auto& id : body_ids(r)) {
      if (refused.contains(id)) return refusal;
    }
    return answer(201);
  };
}

TEST_F(SyncerFixture, ThousandQueuedRowsGoInTwentyRequestsInOnePass) {
  sign_in();
  for (int n = 0; n < 1000; ++n) {
    enqueue("activity_heartbeats", fmt::format("hb-{}", n), beat(n));
    sim.clock.advance(1s);  // rows of one second have no set order
  }
  auto syncer = make_syncer();
  syncer.tick();
  EXPECT_EQ(queued(), 0);
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 20u);
  // In queueing order, as one row at a time would have gone.
  std::vector<std::string> order;
  for (const auto& r : sent) {
    EXPECT_EQ(r.url.substr(r.url.find("/rest/")), "/rest/v1/activity_heartbeats");
    for (auto& id : body_ids(r))
      order.push_back(std::move(id));
  }
  ASSERT_EQ(order.size(), 1000u);
  for (int n = 0; n < 1000; ++n)
    EXPECT_EQ(order[n], fmt::format("hb-{}", n));
}

// The fault is narrowed down by halves; the rows around it are delivered in the same pass and
// spend nothing, the refused row spends one attempt with its own refusal, under the usual rules.
TEST_F(SyncerFixture, RefusedRowInABatchAloneSpendsAnAttempt) {
  struct Case {
    std::string name;
    SimResult refusal;
    std::string state;
  };
  const std::vector<Case> cases = {
      {"400", answer(400, R"({"code":"23514"})"), R"(failed/1/HTTP 400: {"code":"23514"})"},
      {"409 outside sessions", answer(409, R"({"code":"23505"})"),
       R"(failed/1/HTTP 409: {"code":"23505"})"},
  };
  sign_in();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    std::vector<std::string> rows;
    for (int n = 0; n < 50; ++n) {
      const auto id = fmt::format("c{}-{}", i, n);
      rows.push_back(
          enqueue("activity_heartbeats", id, R"({"id":")" + id + R"(","work_session_id":"s-1"})"));
    }
    answer_with(refusing({fmt::format("c{}-17", i)}, cases[i].refusal));
    const auto before = requests().size();
    auto syncer = make_syncer();
    syncer.tick();
    EXPECT_EQ(queued(), static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(row_state(rows[17]), cases[i].state);
    // One request for the batch, then two for each halving down to the row: far fewer than one
    // per row.
    EXPECT_LE(requests().size() - before, 13u);
  }
}

TEST_F(SyncerFixture, ConflictInsideABatchOfSessionsStillAdoptsTheSession) {
  sign_in();
  sim.app.monitoring->session_id.set("local-1");
  const auto session = [](const std::string& id, const std::string& host) {
    return R"({"computer_hostname":")" + host + R"(","id":")" + id +
           R"(","started_at":"2025-03-04T08:00:00+00:00","user_id":"user-1"})";
  };
  enqueue("work_sessions", "other-1", session("other-1", "ws-2"));
  enqueue("work_sessions", "local-1", session("local-1", "ws-1"));
  enqueue("work_sessions", "other-2", session("other-2", "ws-3"));
  const auto event =
      enqueue("activity_events", "ev-1", R"({"id":"ev-1","work_session_id":"local-1"})");
  answer_with([](const platform::HttpRequest& r, const std::string& target) {
    if (target.starts_with("/rest/v1/work_sessions?user_id=")) {
      return answer(200, R"([{"id":"srv-1","started_at":"2025-03-04T07:00:00+00:00"}])");
    }
    if (r.body->find(R"("id":"local-1")") != std::string::npos) return answer(409, "{}");
    return answer(201);
  });
  auto syncer = make_syncer();
  syncer.tick();
  EXPECT_THAT(log_lines(), Contains("INFO syncer: 409 recovery: adopted srv-1, rewrote 1 records"));
  EXPECT_EQ(sim.app.monitoring->session_id.get(), "srv-1");
  // The other sessions went, and the event waits for the next pass, now naming the adopted one.
  EXPECT_EQ(queued(), 1);
  EXPECT_EQ(query("SELECT payload FROM outbox WHERE id = '" + event + "'"),
            R"({"id":"ev-1","work_session_id":"srv-1"})");
  sim.clock.advance(30s);
  syncer.tick();
  EXPECT_EQ(queued(), 0);
}

// A token the backend refuses for the whole batch is refreshed once and the batch sent again, as
// for one row; no row spends an attempt for it.
TEST_F(SyncerFixture, BatchRefusedForItsTokenIsSentAgainWithARefreshedOne) {
  sign_in("old", 3600);
  for (int n = 0; n < 3; ++n)
    enqueue("activity_heartbeats", fmt::format("hb-{}", n), beat(n));
  answer_with([](const platform::HttpRequest& r, const std::string& target) {
    if (target == kRefreshPath) return answer(200, grant("new", "rt-2"));
    if (bearer(r) == "Bearer old") return answer(401, R"({"code":"PGRST301"})");
    return answer(201);
  });
  auto syncer = make_syncer();
  syncer.tick();
  EXPECT_EQ(queued(), 0);
  EXPECT_EQ(targets(), (std::vector<std::string>{"/rest/v1/activity_heartbeats", kRefreshPath,
                                                 "/rest/v1/activity_heartbeats"}));
}

// Inserts that cannot share a statement go apart: a member one row lacks would be written as
// null over the other rows' merge, and one statement cannot write the same row twice.
TEST(InsertBatches, RowsShareARequestOnlyWhenTheyCanShareAStatement) {
  const auto row = [](std::string table, std::string target, std::string payload,
                      std::string op = "INSERT") {
    return OutboxRow{.id = "row-" + target,
                     .table_name = std::move(table),
                     .operation = std::move(op),
                     .target_id = std::move(target),
                     .payload = std::move(payload)};
  };
  const std::vector<OutboxRow> rows = {
      row("work_sessions", "s-1", R"({"id":"s-1","x":1})"),
      row("work_sessions", "s-2", R"({"id":"s-2","x":2})"),
      row("work_sessions", "s-2", R"({"ended_at":"t"})", "UPDATE"),
      row("activity_events", "e-1", R"({"id":"e-1","a":1})"),
      row("activity_events", "e-2", R"({"a":2,"id":"e-2"})"),
      row("activity_events", "e-3", R"({"id":"e-3"})"),
      row("activity_events", "e-4", R"({"id":"e-4"})"),
      row("activity_events", "e-4", R"({"id":"e-4"})"),
      row("activity_events", "e-5", "not json"),
      row("activity_events", "e-6", R"({"id":"e-6"})"),
      row("activity_heartbeats", "h-1", R"({"id":"h-1"})"),
      row("activity_heartbeats", "h-2", R"({"id":"h-2"})"),
      row("activity_heartbeats", "h-3", R"({"id":"h-3"})"),
  };
  std::vector<std::size_t> ends;
  for (std::size_t start = 0; start < rows.size(); start = ends.back())
    ends.push_back(insert_batch_end(rows, start, 2));
  EXPECT_EQ(ends, (std::vector<std::size_t>{2, 3, 5, 7, 8, 9, 10, 12, 13}));
}

}  // namespace
}  // namespace corvane::testing
