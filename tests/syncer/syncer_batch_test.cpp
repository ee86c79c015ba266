#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <set>

#include "syncer/insert_batches.h"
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
  // The other sessions went, and the event that waited behind the local insert followed in the
  // same pass, naming the adopted session.
  EXPECT_EQ(queued(), 0);
  EXPECT_THAT(*requests().back().body, HasSubstr(R"("id":"ev-1","work_session_id":"srv-1")"));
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
  EXPECT_EQ(targets(),
            (std::vector<std::string>{"/rest/v1/activity_heartbeats", std::string(kRefreshPath),
                                      "/rest/v1/activity_heartbeats"}));
}

// Inserts that cannot share a statement go apart: a member one row lacks would be written as
// null over the other rows' merge, and one statement cannot write the same row twice. Rows of a
// table with other members pass each other (an idle period among application focus) but never an
// update or another table.
TEST(InsertBatches, RowsShareARequestOnlyWhenTheyCanShareAStatement) {
  const auto row = [](std::string table, std::string target, std::string payload,
                      std::string op = "INSERT") {
    return OutboxRow{.id = "row-" + target,
                     .table_name = std::move(table),
                     .operation = std::move(op),
                     .target_id = std::move(target),
                     .payload = std::move(payload)};
  };
  const auto split = [](const std::vector<OutboxRow>& rows, std::size_t max_rows,
                        const std::set<std::string>& left_out = {}) {
    InsertBatches batches(rows, max_rows);
    std::vector<std::vector<std::string>> out;
    while (true) {
      const auto batch =
          batches.next([&](const OutboxRow& r) { return left_out.contains(r.target_id); });
      if (batch.empty()) return out;
      out.emplace_back();
      for (const auto i : batch)
        out.back().push_back(rows[i].target_id);
    }
  };
  using Batches = std::vector<std::vector<std::string>>;
  EXPECT_EQ(split({row("work_sessions", "s-1", R"({"id":"s-1","x":1})"),
                   row("work_sessions", "s-2", R"({"id":"s-2","x":2})"),
                   row("work_sessions", "s-3", R"({"id":"s-3","x":3})"),
                   row("work_sessions", "s-2", R"({"ended_at":"t"})", "UPDATE"),
                   row("work_sessions", "s-4", R"({"id":"s-4","x":4})"),
                   row("activity_events", "e-1", R"({"a":1,"id":"e-1"})"),
                   row("activity_events", "e-2", R"({"id":"e-2"})"),
                   row("activity_events", "e-3", R"({"id":"e-3","a":3})"),
                   row("activity_events", "e-3", R"({"a":3,"id":"e-3"})"),
                   row("activity_events", "e-4", "not json"),
                   row("activity_events", "e-5", R"({"id":"e-5"})"),
                   row("activity_heartbeats", "h-1", R"({"id":"h-1"})")},
                  2),
            (Batches{{"s-1", "s-2"},
                     {"s-3"},
                     {"s-2"},
                     {"s-4"},
                     {"e-1", "e-3"},
                     {"e-2", "e-5"},
                     {"e-3"},
                     {"e-4"},
                     {"h-1"}}));
  // A day's events: the application focus in one request, the idle and locked periods in another;
  // rows left out of the pass go in none.
  EXPECT_EQ(split({row("activity_events", "f-1", R"({"app_name":"a","id":"f-1"})"),
                   row("activity_events", "i-1", R"({"event_type":"idle","id":"i-1"})"),
                   row("activity_events", "f-2", R"({"app_name":"b","id":"f-2"})"),
                   row("activity_events", "l-1", R"({"event_type":"locked","id":"l-1"})"),
                   row("activity_events", "f-3", R"({"app_name":"c","id":"f-3"})"),
                   row("activity_events", "f-4", R"({"app_name":"d","id":"f-4"})")},
                  50, {"f-3"}),
            (Batches{{"f-1", "f-2", "f-4"}, {"i-1", "l-1"}}));
}

}  // namespace
}  // namespace corvane::testing
