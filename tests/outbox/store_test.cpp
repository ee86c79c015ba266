#include <gmock/gmock.h>

#include <fstream>
#include <string>
#include <thread>

#include "outbox/json_merge.h"
#include "outbox/outbox_fixture.h"
#include "support/older_outbox.h"

namespace corvane {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST_F(OutboxFixture, EnqueueStoresWholeSecondsAndPendingDefaults) {
  const auto id = enqueue("activity_events", "e1", R"({"id":"e1"})");
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(query("SELECT created_at FROM outbox WHERE id = '" + id + "'"),
            std::to_string(kStartSeconds));
  EXPECT_EQ(query("SELECT sync_status || ',' || sync_attempts || ',' || "
                  "ifnull(last_sync_attempt_at, 'null') || ',' || ifnull(last_error, 'null') "
                  "FROM outbox"),
            "pending,0,null,null");
}

TEST_F(OutboxFixture, CollectOrdersByTablePriorityThenAgeAndHonoursTheLimit) {
  enqueue("activity_heartbeats", "h1", "{}");
  enqueue("something_else", "x1", "{}");
  clock.advance(std::chrono::seconds{5});
  enqueue("activity_events", "e2", "{}");
  enqueue("work_sessions", "s1", "{}");
  clock.advance(std::chrono::seconds{5});
  enqueue("activity_heartbeats", "h2", "{}");

  auto rows = store->collect_pending(50);
  ASSERT_TRUE(rows) << rows.error();
  std::vector<std::string> targets;
  for (const auto& r : *rows)
    targets.push_back(r.target_id);
  EXPECT_THAT(targets, ::testing::ElementsAre("s1", "e2", "h1", "h2", "x1"));

  rows = store->collect_pending(2);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 2u);
}

TEST_F(OutboxFixture, RefusedRowsWaitAGrowingDelayAndStopAfterTenAttemptsButStayCounted) {
  const auto id = enqueue("activity_events", "e1", "{}");
  // One pass, then four times longer each time, at most an hour.
  const std::vector<int> delays{30, 120, 480, 1920, 3600, 3600, 3600, 3600, 3600};
  std::int64_t last_attempt = 0;
  for (int attempt = 1; attempt <= OutboxStore::kMaxAttempts; ++attempt) {
    auto rows = store->collect_pending(50);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u) << "attempt " << attempt;
    EXPECT_EQ((*rows)[0].sync_attempts, attempt - 1);
    last_attempt = unix_seconds(clock.now_utc());
    ASSERT_TRUE(store->mark_failed(id, "HTTP 400: boom"));
    if (attempt == OutboxStore::kMaxAttempts) break;
    const auto delay = std::chrono::seconds{delays[attempt - 1]};
    clock.advance(delay - std::chrono::seconds{1});
    EXPECT_TRUE(store->collect_pending(50, "u1")->empty()) << "attempt " << attempt;
    clock.advance(std::chrono::seconds{1});
  }
  clock.advance(std::chrono::hours{2});
  EXPECT_TRUE(store->collect_pending(50)->empty());
  const auto stats = store->stats();
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->pending, 0);
  EXPECT_EQ(stats->failed, 1);
  EXPECT_EQ(query("SELECT last_sync_attempt_at || ',' || last_error FROM outbox"),
            std::to_string(last_attempt) + ",HTTP 400: boom");

  ASSERT_EQ(store->remove({id, "activity_events", "INSERT", "e1", "{}", 10}), true);
  EXPECT_EQ(store->stats()->failed, 0);
  EXPECT_TRUE(store->mark_failed("no-such-row", "x"));  // nothing checks existence
}

TEST_F(OutboxFixture, ARetryDelayScheduledBeforeTheClockSteppedBackIsNotWaitedOut) {
  const auto id = enqueue("activity_events", "e1", "{}");
  ASSERT_TRUE(store->mark_failed(id, "HTTP 400: boom"));
  clock.set_utc(clock.now_utc() - std::chrono::hours{5});
  EXPECT_EQ(store->collect_pending(50)->size(), 1u);
}

TEST_F(OutboxFixture, EachUsersRowsAreCollectedOnlyForThemAndOwnerlessRowsGoToTheNextUser) {
  ASSERT_TRUE(store->enqueue("work_sessions", "INSERT", "sa", "{}", "user-a"));
  ASSERT_TRUE(store->enqueue("activity_events", "INSERT", "ea", "{}", "user-a"));
  ASSERT_TRUE(store->enqueue("work_sessions", "INSERT", "sb", "{}", "user-b"));
  ASSERT_TRUE(store->enqueue("activity_events", "INSERT", "e?", "{}"));

  const auto targets = [&](std::string_view owner) {
    std::vector<std::string> out;
    const auto rows = store->collect_pending(50, owner);
    for (const auto& row : rows.value())
      out.push_back(row.target_id);
    return out;
  };
  EXPECT_THAT(targets("user-b"), ::testing::ElementsAre("sb", "e?"));
  EXPECT_THAT(targets("user-a"), ::testing::ElementsAre("sa", "ea"));
  EXPECT_THAT(targets("user-c"), ::testing::IsEmpty());
  // A's rows kept their attempts while B delivered.
  EXPECT_EQ(query("SELECT sum(sync_attempts) FROM outbox WHERE owner_user_id = 'user-a'"), "0");
}

// Sent before their session exists on the backend, a session's close, events and heartbeats are
// refused: they wait behind its insert while that is still to be delivered.
TEST_F(OutboxFixture, ASessionsRowsWaitBehindItsQueuedInsert) {
  ASSERT_TRUE(store->enqueue("work_sessions", "INSERT", "s1", R"({"id":"s1"})", "u"));
  ASSERT_TRUE(store->enqueue("work_sessions", "UPDATE", "s1", R"({"ended_at":"x"})", "u"));
  ASSERT_TRUE(
      store->enqueue("activity_events", "INSERT", "e1", R"({"work_session_id":"s1"})", "u"));
  ASSERT_TRUE(
      store->enqueue("activity_heartbeats", "INSERT", "h1", R"({"work_session_id":"s1"})", "u"));
  ASSERT_TRUE(
      store->enqueue("activity_events", "INSERT", "e2", R"({"work_session_id":"s0"})", "u"));
  const auto targets = [&] {
    std::vector<std::string> out;
    const auto rows = store->collect_pending(50, "u");
    for (const auto& row : rows.value())
      out.push_back(row.table_name + "." + row.operation + ":" + row.target_id);
    return out;
  };
  EXPECT_THAT(targets(),
              ::testing::ElementsAre("work_sessions.INSERT:s1", "activity_events.INSERT:e2"));
  // Still waiting after a refusal of the insert, but not behind an insert given up on.
  const auto insert =
      query("SELECT id FROM outbox WHERE operation = 'INSERT' AND target_id = 's1'");
  ASSERT_TRUE(store->mark_failed(insert, "HTTP 400: no"));
  EXPECT_THAT(targets(), ::testing::ElementsAre("activity_events.INSERT:e2"));
  for (int i = 1; i < OutboxStore::kMaxAttempts; ++i)
    ASSERT_TRUE(store->mark_failed(insert, "HTTP 400: no"));
  EXPECT_THAT(targets(), ::testing::UnorderedElementsAre(
                             "work_sessions.UPDATE:s1", "activity_events.INSERT:e1",
                             "activity_events.INSERT:e2", "activity_heartbeats.INSERT:h1"));
}

// Rows without an owner (an earlier build's) go to the owner of their session as the rows queued
// here say it; the others wait for the backend to say it, except those that name no session.
TEST_F(OutboxFixture, OwnerlessRowsGoToTheirSessionsOwnerOnceKnown) {
  ASSERT_TRUE(store->enqueue("work_sessions", "UPDATE", "sa", R"({"ended_at":"x"})", "user-a"));
  ASSERT_TRUE(store->enqueue("activity_events", "INSERT", "ea", R"({"work_session_id":"sa"})"));
  ASSERT_TRUE(store->enqueue("work_sessions", "INSERT", "sb", R"({"id":"sb","user_id":"user-b"})"));
  ASSERT_TRUE(store->enqueue("activity_events", "INSERT", "eb", R"({"work_session_id":"sb"})"));
  ASSERT_TRUE(store->enqueue("activity_events", "INSERT", "ex", R"({"work_session_id":"sx"})"));
  ASSERT_TRUE(store->enqueue("work_sessions", "UPDATE", "sx", R"({"ended_at":"x"})"));
  ASSERT_TRUE(store->enqueue("activity_events", "INSERT", "e?", "not json"));
  const auto owners = [&] {
    return query(
        "SELECT group_concat(target_id || '=' || ifnull(owner_user_id, '?')) FROM (SELECT * FROM "
        "outbox ORDER BY target_id)");
  };

  ASSERT_TRUE(store->collect_pending(50, "user-c"));
  EXPECT_EQ(owners(), "e?=user-c,ea=user-a,eb=user-b,ex=?,sa=user-a,sb=user-b,sx=?");
  EXPECT_THAT(store->ownerless_sessions(10).value(), ::testing::ElementsAre("sx"));
  EXPECT_EQ(store->assign_session_owner("sx", "user-c").value(), 2);
  EXPECT_EQ(store->collect_pending(50, "user-c")->size(), 3u);
  EXPECT_THAT(store->ownerless_sessions(10).value(), ::testing::IsEmpty());
  EXPECT_EQ(store->count_waiting("user-c").value(), 3);
  EXPECT_EQ(store->count_waiting().value(), 7);
}

TEST(OutboxOpen, RowsOfAnEarlierBuildGetTheOwnerOfTheSessionTheyName) {
  testing::TempDir dir;
  {
    sqlite3* db = nullptr;
    sqlite3_open((dir / "outbox.db").string().c_str(), &db);
    sqlite3_exec(db,
                 (std::string(testing::kOlderOutboxTable) + R"sql(
      INSERT INTO outbox (id, table_name, operation, target_id, payload, created_at) VALUES
        ('1', 'work_sessions', 'INSERT', 's1', '{"id":"s1","user_id":"user-a"}', 1),
        ('2', 'activity_events', 'INSERT', 'e1', '{"id":"e1","work_session_id":"s1"}', 2),
        ('3', 'work_sessions', 'UPDATE', 's1', '{"ended_at":"2025-03-04T10:00:00Z"}', 3),
        ('4', 'activity_heartbeats', 'INSERT', 'h1', '{"id":"h1","work_session_id":"gone"}', 4),
        ('5', 'activity_events', 'INSERT', 'e2', 'not json', 5);
    )sql")
                     .c_str(),
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  ASSERT_TRUE(OutboxStore::open(dir / "outbox.db"));
  EXPECT_EQ(testing::first_value(dir / "outbox.db",
                                 "SELECT group_concat(id || '=' || ifnull(owner_user_id, '?')) "
                                 "FROM (SELECT * FROM outbox ORDER BY id)"),
            "1=user-a,2=user-a,3=user-a,4=?,5=?");
}

TEST_F(OutboxFixture, QueuedClosesAndQueuedSecondsOfASession) {
  enqueue("work_sessions", "s1", R"({"id":"s1"})");
  EXPECT_FALSE(*store->has_queued_close("s1"));
  ASSERT_TRUE(store->merge_update("work_sessions", "s1", R"({"ended_at":"2025-03-04T10:00:00Z"})"));
  EXPECT_TRUE(*store->has_queued_close("s1"));  // folded into the insert
  ASSERT_TRUE(store->merge_update("work_sessions", "s2", R"({"ended_at":"2025-03-04T10:00:00Z"})"));
  EXPECT_TRUE(*store->has_queued_close("s2"));  // an update of its own
  EXPECT_FALSE(*store->has_queued_close("s3"));
  // A close given up on never reaches the backend: the session is not closed by it.
  const auto given_up =
      enqueue("work_sessions", "s4", R"({"ended_at":"2025-03-04T10:00:00Z"})", "UPDATE");
  for (int i = 0; i < OutboxStore::kMaxAttempts; ++i)
    ASSERT_TRUE(store->mark_failed(given_up, "HTTP 400: no"));
  EXPECT_FALSE(*store->has_queued_close("s4"));

  for (const auto& [kind, seconds] : std::vector<std::pair<std::string, int>>{
           {"app_focus", 40}, {"app_focus", 2}, {"idle", 300}, {"locked", 61}}) {
    enqueue("activity_events", "e",
            R"({"work_session_id":"s1","event_type":")" + kind + R"(","duration_seconds":)" +
                std::to_string(seconds) + "}");
  }
  enqueue("activity_events", "e",
          R"({"work_session_id":"s9","event_type":"idle","duration_seconds":7})");
  const auto seconds = store->queued_session_seconds("s1");
  ASSERT_TRUE(seconds) << seconds.error();
  EXPECT_EQ(seconds->app_focus, 42);
  EXPECT_EQ(seconds->idle, 300);
  EXPECT_EQ(seconds->locked, 61);
}

TEST_F(OutboxFixture, AnAdoptionRemovesTheInsertAndRewritesTheQueueTogether) {
  const auto insert = enqueue("work_sessions", "local", R"({"id":"local"})");
  enqueue("activity_events", "e1", R"({"work_session_id":"local"})");
  const OutboxRow collected{insert, "work_sessions", "INSERT", "local", R"({"id":"local"})", 0};
  // Changed while it was being sent: nothing is done.
  ASSERT_TRUE(store->merge_update("work_sessions", "local", R"({"ended_at":"x"})"));
  EXPECT_EQ(store->adopt_session(collected, "server"), std::nullopt);
  EXPECT_EQ(query("SELECT count(*) FROM outbox WHERE payload LIKE '%server%'"), "0");

  OutboxRow current = collected;
  current.payload = query("SELECT payload FROM outbox WHERE id = '" + insert + "'");
  EXPECT_EQ(store->adopt_session(current, "server"), 1);
  EXPECT_EQ(query("SELECT count(*) FROM outbox WHERE table_name = 'work_sessions'"), "0");
  EXPECT_EQ(query("SELECT payload FROM outbox"), R"({"work_session_id":"server"})");
}

TEST_F(OutboxFixture, MergeUpdateFoldsIntoAPendingInsert) {
  enqueue("work_sessions", "s1", R"({"started_at":"2025-03-04T08:00:00+00:00","id":"s1"})");
  ASSERT_TRUE(
      store->merge_update("work_sessions", "s1",
                          R"({"total_locked_seconds":3,"ended_at":"2025-03-04T09:00:00+00:00",)"
                          R"("total_idle_seconds":2,"total_active_seconds":1})"));
  auto rows = store->collect_pending(50);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].operation, "INSERT");
  EXPECT_EQ((*rows)[0].payload,
            R"({"ended_at":"2025-03-04T09:00:00+00:00","id":"s1",)"
            R"("started_at":"2025-03-04T08:00:00+00:00","total_active_seconds":1,)"
            R"("total_idle_seconds":2,"total_locked_seconds":3})");
}

TEST_F(OutboxFixture, MergeUpdateAddsAnUpdateRowOnceTheInsertWasTried) {
  const auto insert = enqueue("work_sessions", "s1", R"({"id":"s1"})");
  ASSERT_TRUE(store->mark_failed(insert, "HTTP 400"));
  ASSERT_TRUE(store->merge_update("work_sessions", "s1", R"({"ended_at":"x"})"));
  clock.advance(std::chrono::seconds{OutboxStore::kFirstRetryDelaySeconds});
  auto rows = store->collect_pending(50);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(query("SELECT payload FROM outbox WHERE operation = 'INSERT'"), R"({"id":"s1"})");
  EXPECT_EQ(query("SELECT payload || ' ' || target_id FROM outbox WHERE operation = 'UPDATE'"),
            R"({"ended_at":"x"} s1)");
}

TEST(MergeJsonPayload, NonObjectAndInvalidPayloads) {
  const struct {
    const char* stored;
    const char* updates;
    const char* merged;
  } cases[] = {
      {R"({"b":1,"a":2})", R"({"a":3})", R"({"a":3,"b":1})"},
      {"not json", R"({"a":1})", R"({"a":1})"},
      {R"({"a":1})", "not json", "not json"},
      {R"([1, 2])", R"({"a":1})", "[1,2]"},
      {R"({"a": 1})", "[3]", R"({"a":1})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(merge_json_payload(c.stored, c.updates), c.merged) << c.stored << " + " << c.updates;
  }
}

TEST_F(OutboxFixture, RewriteTargetChangesTargetsAndPayloadsOfUndeliveredRows) {
  const std::string old_id = "11111111-1111-4111-8111-111111111111";
  const std::string new_id = "22222222-2222-4222-8222-222222222222";
  enqueue("work_sessions", old_id, R"({"id":")" + old_id + R"("})");
  const auto failed = enqueue("activity_events", "e1", R"({"session_id":")" + old_id + R"("})");
  ASSERT_TRUE(store->mark_failed(failed, "HTTP 500"));
  enqueue("activity_heartbeats", "h1", R"({"session_id":"other"})");

  const auto changed = store->rewrite_target(old_id, new_id);
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(*changed, 2);
  EXPECT_EQ(query("SELECT count(*) FROM outbox WHERE target_id = '" + new_id + "'"), "1");
  EXPECT_EQ(query("SELECT count(*) FROM outbox WHERE payload LIKE '%" + new_id + "%'"), "2");
  EXPECT_EQ(query("SELECT count(*) FROM outbox WHERE payload LIKE '%" + old_id + "%'"), "0");
}

TEST_F(OutboxFixture, PurgeDeletesOnlyOldRowsThatWereGivenUp) {
  const auto old_dead = enqueue("activity_events", "e1", "{}");
  for (int i = 0; i < OutboxStore::kMaxAttempts; ++i)
    ASSERT_TRUE(store->mark_failed(old_dead, "HTTP 400: refused"));
  const auto old_failed = enqueue("activity_events", "e2", "{}");
  ASSERT_TRUE(store->mark_failed(old_failed, "HTTP 400: refused"));
  enqueue("activity_events", "e3", "{}");  // old and still pending
  // A clock set years ahead at boot: the queue still to deliver stays.
  clock.advance(std::chrono::hours{24 * 365 * 3});
  enqueue("activity_events", "e4", "{}");
  const auto deleted = store->purge_older_than(unix_seconds(clock.now_utc()) - 7'776'000);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(*deleted, 1);
  EXPECT_EQ(query("SELECT group_concat(target_id) FROM (SELECT target_id FROM outbox ORDER BY 1)"),
            "e2,e3,e4");
}

TEST_F(OutboxFixture, OpenUsesWalAndAddsMissingIndexes) {
  EXPECT_EQ(query("PRAGMA journal_mode"), "wal");
  store.reset();
  {
    sqlite3* db = nullptr;
    sqlite3_open((dir / "outbox.db").string().c_str(), &db);
    sqlite3_exec(db, "DROP INDEX idx_outbox_target; DROP INDEX idx_outbox_owner_delivery", nullptr,
                 nullptr, nullptr);
    sqlite3_close(db);
  }
  ASSERT_TRUE(OutboxStore::open(dir / "outbox.db", clock));
  EXPECT_EQ(query("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                  "('idx_outbox_target', 'idx_outbox_status_created', "
                  "'idx_outbox_owner_delivery')"),
            "3");
}

TEST(OutboxOpen, FailsOnAFileThatIsNotADatabase) {
  testing::TempDir dir;
  std::ofstream(dir / "outbox.db") << std::string(4096, 'z');
  const auto opened = OutboxStore::open(dir / "outbox.db");
  ASSERT_FALSE(opened);
  EXPECT_THAT(opened.error(), HasSubstr("file is not a database"));
}

TEST(OutboxOpen, ATableWithOtherColumnsIsKeptAndStatementsFailWithTheirPrefix) {
  testing::TempDir dir;
  {
    sqlite3* db = nullptr;
    sqlite3_open((dir / "outbox.db").string().c_str(), &db);
    sqlite3_exec(db,
                 "CREATE TABLE outbox (id TEXT PRIMARY KEY, table_name TEXT, target_id TEXT, "
                 "sync_status TEXT, created_at INTEGER, sync_attempts INTEGER, legacy TEXT)",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  const auto opened = OutboxStore::open(dir / "outbox.db");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_THAT((*opened)->enqueue("activity_events", "INSERT", "e1", "{}").error(),
              StartsWith("Outbox enqueue error: table outbox has no column named operation"));
  EXPECT_THAT((*opened)->collect_pending(50).error(),
              StartsWith("Outbox prepare error: no such column"));
  EXPECT_TRUE((*opened)->stats());
}

TEST_F(OutboxFixture, OperationErrorsCarryTheirPrefix) {
  ASSERT_EQ(query("SELECT 1"), "1");
  {
    sqlite3* db = nullptr;
    sqlite3_open((dir / "outbox.db").string().c_str(), &db);
    sqlite3_exec(db, "DROP TABLE outbox", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  EXPECT_THAT(store->enqueue("t", "INSERT", "x", "{}").error(),
              StartsWith("Outbox enqueue error: "));
  EXPECT_THAT(store->collect_pending(50).error(), StartsWith("Outbox prepare error: "));
  EXPECT_THAT(store->merge_update("t", "x", "{}").error(), StartsWith("Outbox query error: "));
  EXPECT_THAT(store->remove({"x", "t", "INSERT", "x", "{}", 0}).error(),
              StartsWith("Outbox delete error: "));
  EXPECT_THAT(store->mark_failed("x", "e").error(), StartsWith("Outbox mark_failed error: "));
  EXPECT_THAT(store->rewrite_target("a", "b").error(), StartsWith("Outbox rewrite target error: "));
  EXPECT_THAT(store->purge_older_than(0).error(), StartsWith("Outbox purge error: "));
  EXPECT_THAT(store->stats().error(), StartsWith("Outbox stats error: no such table: outbox"));
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

TEST_F(OutboxFixture, ConcurrentCallersShareTheOneConnection) {
  constexpr int kThreads = 4;
  constexpr int kRows = 100;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kRows; ++i) {
          const auto id = store->enqueue("activity_heartbeats", "INSERT", "h", "{}");
          ASSERT_TRUE(id);
          if (i % 10 == 0) {
            ASSERT_TRUE(store->mark_failed(*id, "x"));
          }
          if (t == 0) {
            ASSERT_TRUE(store->collect_pending(50));
          }
        }
      });
    }
  }
  const auto stats = store->stats();
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->pending + stats->failed, kThreads * kRows);
  EXPECT_EQ(stats->failed, kThreads * kRows / 10);
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// The syncer's view: a row is collected, sent, and deleted after the answer. Whatever changed the
// row while it was on the wire (a close merged in, a target rewritten) must survive the delete.
TEST_F(OutboxFixture, DeletingADeliveredRowKeepsWhatChangedDuringTheDelivery) {
  enqueue("work_sessions", "s1", R"({"id":"s1","started_at":"t0"})");
  enqueue("activity_events", "e1", R"({"id":"e1","work_session_id":"s1"})");
  auto rows = store->collect_pending(50).value();
  ASSERT_EQ(rows.size(), 2u);

  ASSERT_TRUE(store->merge_update("work_sessions", "s1", R"({"ended_at":"t9"})"));
  ASSERT_TRUE(store->rewrite_target("s1", "s-server"));
  EXPECT_EQ(store->remove(rows[0]), false);
  EXPECT_EQ(store->remove(rows[1]), false);

  rows = store->collect_pending(50).value();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].target_id, "s-server");
  EXPECT_EQ(rows[0].payload, R"({"ended_at":"t9","id":"s-server","started_at":"t0"})");
  EXPECT_EQ(rows[1].payload, R"({"id":"e1","work_session_id":"s-server"})");
  EXPECT_EQ(store->remove(rows[0]), true);
  EXPECT_EQ(store->remove(rows[1]), true);
  EXPECT_EQ(store->stats()->pending, 0);
}

// A pass's delivered rows are deleted in one transaction, each under the same condition.
TEST_F(OutboxFixture, DeletingAPassOfDeliveredRowsKeepsTheOneChangedMeanwhile) {
  enqueue("work_sessions", "s1", R"({"id":"s1"})");
  enqueue("activity_events", "e1", R"({"id":"e1"})");
  enqueue("activity_heartbeats", "h1", R"({"id":"h1"})");
  const auto rows = store->collect_pending(50).value();
  ASSERT_EQ(rows.size(), 3u);
  ASSERT_TRUE(store->merge_update("work_sessions", "s1", R"({"ended_at":"t9"})"));

  EXPECT_EQ(store->remove(std::span<const OutboxRow>(rows)), 2u);
  const auto left = store->collect_pending(50).value();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].payload, R"({"ended_at":"t9","id":"s1"})");
  EXPECT_EQ(store->remove(std::span<const OutboxRow>()), 0u);
}

// A close racing the syncer's delivery of the session insert: whichever order the two take, the
// close ends up delivered or still queued, never deleted unsent.
TEST_F(OutboxFixture, ACloseMergedWhileTheInsertIsDeliveredIsNeverLost) {
  for (int round = 0; round < 200; ++round) {
    const std::string session = "s" + std::to_string(round);
    enqueue("work_sessions", session, R"({"id":")" + session + R"("})");
    std::string delivered_close;
    std::jthread syncer([&] {
      auto rows = store->collect_pending(50).value();
      for (const auto& row : rows) {
        if (store->remove(row).value() && row.payload.find("ended_at") != std::string::npos)
          delivered_close = row.payload;
      }
    });
    ASSERT_TRUE(store->merge_update("work_sessions", session, R"({"ended_at":"t9"})"));
    syncer.join();
    if (delivered_close.empty()) {
      auto rows = store->collect_pending(50).value();
      ASSERT_EQ(rows.size(), 1u) << "round " << round;
      EXPECT_NE(rows[0].payload.find("ended_at"), std::string::npos) << rows[0].payload;
      ASSERT_TRUE(store->remove(rows[0]).value());
    }
    ASSERT_EQ(store->stats()->pending, 0);
  }
}

}  // namespace
}  // namespace corvane
