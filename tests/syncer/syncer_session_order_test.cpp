// Rows of a session wait behind its insert, and a refusal by row-level security is the row's, not
// the token's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "syncer_fixture.h"

namespace corvane::testing {
namespace {

constexpr std::string_view kRowSecurity =
    R"({"code":"42501","message":"new row violates row-level security policy for table )"
    R"(\"activity_events\""})";

// The backend as row-level security sees it: an event or heartbeat is refused (403) until its
// session exists there. The session insert is answered in turn from `insert_answers`, the last
// one repeated.
struct RowSecurityBackend {
  std::vector<long> insert_answers;
  std::mutex mutex;
  std::set<std::string> sessions;
  int refreshes = 0;
  int insert_tries = 0;
  std::map<std::string, int> activity_posts;  // by row id

  SimResult operator()(const platform::HttpRequest& r, const std::string& target) {
    std::lock_guard lock(mutex);
    if (target == kRefreshPath) {
      ++refreshes;
      const auto n = std::to_string(refreshes + 1);
      return answer(200, grant("tok-" + n, "rt-" + n));
    }
    if (target.starts_with("/rest/v1/work_sessions?")) return answer(200, "[]");
    auto body = nlohmann::json::parse(r.body.value_or("{}"));
    if (body.is_object()) body = nlohmann::json::array({body});
    if (target == "/rest/v1/work_sessions") {
      const long status = insert_answers[std::min<std::size_t>(
          static_cast<std::size_t>(insert_tries++), insert_answers.size() - 1)];
      if (status / 100 == 2) {
        for (const auto& row : body)
          sessions.insert(row["id"].get<std::string>());
      }
      return answer(status, status == 409 ? R"({"code":"23505"})" : "");
    }
    // One statement: every row goes in, or none.
    bool allowed = true;
    for (const auto& row : body) {
      ++activity_posts[row["id"].get<std::string>()];
      allowed = allowed && sessions.contains(row.value("work_session_id", ""));
    }
    if (allowed) return answer(201);
    return answer(403, std::string(kRowSecurity));
  }
};

struct SessionOrderFixture : SyncerFixture {
  std::shared_ptr<RowSecurityBackend> backend = std::make_shared<RowSecurityBackend>();

  void SetUp() override {
    SyncerFixture::SetUp();
    answer_with([b = backend](const platform::HttpRequest& r, const std::string& target) {
      return (*b)(r, target);
    });
    sign_in();
  }

  // A session's insert, then `events` events and `heartbeats` heartbeats naming it; their ids.
  std::vector<std::string> queue_session(const std::string& session, int events, int heartbeats) {
    if (!session.empty()) {
      enqueue("work_sessions", session,
              R"({"id":")" + session + R"(","started_at":"2025-03-04T08:00:00+00:00",)" +
                  R"("computer_hostname":"ws-1","user_id":"user-1"})");
    }
    const std::string named = session.empty() ? "s-elsewhere" : session;
    std::vector<std::string> rows;
    for (int i = 0; i < events + heartbeats; ++i) {
      const bool event = i < events;
      const auto id = (event ? "ev-" : "hb-") + std::to_string(i);
      rows.push_back(enqueue(event ? "activity_events" : "activity_heartbeats", id,
                             R"({"id":")" + id + R"(","work_session_id":")" + named + R"("})"));
    }
    return rows;
  }
};

TEST_F(SessionOrderFixture, RowsWaitBehindTheirQueuedSessionInsertSpendingNothingAndThenGoOnce) {
  const struct {
    const char* name;
    std::vector<long> insert_answers;
    int passes;  // until everything is delivered
  } cases[] = {
      {"insert accepted at once: its rows go in the same pass", {201}, 1},
      {"insert refused once", {400, 201}, 2},
      // Its return ends the pass at the first answer; the rows go at the next.
      {"backend down for the insert", {503, 201}, 3},
      {"insert in conflict with no open session found", {409, 201}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    query("DELETE FROM outbox");
    {
      std::lock_guard lock(backend->mutex);
      backend->insert_answers = c.insert_answers;
      backend->sessions.clear();
      backend->refreshes = 0;
      backend->insert_tries = 0;
      backend->activity_posts.clear();
    }
    const auto rows = queue_session("s-1", 40, 9);
    auto syncer = make_syncer();
    for (int pass = 1; pass <= c.passes; ++pass) {
      syncer.tick();
      std::lock_guard lock(backend->mutex);
      EXPECT_EQ(backend->refreshes, 0) << "pass " << pass;
      if (pass < c.passes) {
        EXPECT_TRUE(backend->activity_posts.empty()) << "pass " << pass;
        for (const auto& row : rows)
          EXPECT_EQ(row_state(row), "pending/0/") << "pass " << pass;
      }
      sim.clock.advance(OutboxSyncer::kTickPeriod);
    }
    EXPECT_EQ(queued(), 0);
    std::lock_guard lock(backend->mutex);
    EXPECT_EQ(backend->activity_posts.size(), rows.size());
    for (const auto& [id, posts] : backend->activity_posts)
      EXPECT_EQ(posts, 1) << id;
  }
}

// Refused although nothing of theirs is queued before them (a session of someone else): the
// first refusal is worth one refresh in case the token is at fault; every further 403 on the
// refreshed token is the row's own refusal.
TEST_F(SessionOrderFixture, RowSecurityRefusalsCostOneRefreshPerPassAndAnAttemptEach) {
  backend->insert_answers = {201};
  const auto rows = queue_session("", 30, 0);
  auto syncer = make_syncer();
  for (int pass = 1; pass <= 2; ++pass) {
    syncer.tick();
    {
      std::lock_guard lock(backend->mutex);
      EXPECT_EQ(backend->refreshes, pass);
    }
    for (const auto& row : rows) {
      EXPECT_THAT(row_state(row),
                  ::testing::StartsWith("failed/" + std::to_string(pass) + "/HTTP 403: "));
    }
    sim.clock.advance(std::chrono::seconds{OutboxStore::kFirstRetryDelaySeconds});
  }
  EXPECT_THAT(log_lines(), ::testing::Contains(::testing::HasSubstr(
                               "ERROR syncer: Sync failed [activity_events.INSERT]: HTTP 403: ")));
}

}  // namespace
}  // namespace corvane::testing
