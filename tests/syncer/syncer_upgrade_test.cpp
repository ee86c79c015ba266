// An outbox left by an earlier build, whose rows name no owner, on a workstation two employees
// share: each row reaches the backend under its own employee, whoever signs in first.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <set>
#include <string>

#include "support/older_outbox.h"
#include "syncer_fixture.h"

namespace corvane::testing {
namespace {

// The rows an earlier build left: A's session "sa" and B's "sb" were created on the backend
// before the upgrade, so their events, heartbeats and closes name no user; "sc" (A's) and "sd"
// (B's, closed before it was ever sent) were not.
constexpr const char* kOlderRows = R"sql(
  INSERT INTO outbox (id, table_name, operation, target_id, payload, created_at) VALUES
    ('r1', 'activity_events', 'INSERT', 'ev-a1', '{"id":"ev-a1","work_session_id":"sa"}', 1),
    ('r2', 'activity_heartbeats', 'INSERT', 'hb-a1', '{"id":"hb-a1","work_session_id":"sa"}', 2),
    ('r3', 'work_sessions', 'UPDATE', 'sa', '{"ended_at":"2025-03-04T09:00:00+00:00"}', 3),
    ('r4', 'activity_events', 'INSERT', 'ev-b1', '{"id":"ev-b1","work_session_id":"sb"}', 4),
    ('r5', 'work_sessions', 'UPDATE', 'sb', '{"ended_at":"2025-03-04T10:00:00+00:00"}', 5),
    ('r6', 'work_sessions', 'INSERT', 'sc', '{"id":"sc","user_id":"user-a"}', 6),
    ('r7', 'activity_events', 'INSERT', 'ev-c1', '{"id":"ev-c1","work_session_id":"sc"}', 7),
    ('r8', 'work_sessions', 'INSERT', 'sd',
     '{"ended_at":"2025-03-04T11:00:00+00:00","id":"sd","user_id":"user-b"}', 8),
    ('r9', 'activity_heartbeats', 'INSERT', 'hb-d1', '{"id":"hb-d1","work_session_id":"sd"}', 9);
)sql";

// Whose each row is: the employee whose session it names.
const std::map<std::string, std::string> kOwnerOfRow = {
    {"ev-a1", "user-a"}, {"hb-a1", "user-a"}, {"sa", "user-a"},
    {"sc", "user-a"},    {"ev-c1", "user-a"}, {"ev-b1", "user-b"},
    {"sb", "user-b"},    {"sd", "user-b"},    {"hb-d1", "user-b"}};

// The backend under row-level security: each employee sees, changes and adds to their own
// sessions alone.
struct SharedDeskBackend {
  std::mutex mutex;
  std::map<std::string, std::string> session_owner{{"sa", "user-a"}, {"sb", "user-b"}};
  std::vector<std::pair<std::string, std::string>> accepted;  // (employee, row)
  std::vector<std::string> refused;

  SimResult operator()(const platform::HttpRequest& r, const std::string& target) {
    std::lock_guard lock(mutex);
    const std::string token = bearer(r);
    const std::string user = token == "Bearer tok-a" ? "user-a" : "user-b";
    const auto owns = [&](const std::string& session) {
      const auto it = session_owner.find(session);
      return it != session_owner.end() && it->second == user;
    };
    if (target.starts_with("/rest/v1/work_sessions?id=eq.") && target.ends_with("&limit=1")) {
      const auto id = target.substr(target.find("eq.") + 3, 2);
      if (!owns(id)) return answer(200, "[]");
      return answer(200, R"([{"id":")" + id + R"(","user_id":")" + user + R"("}])");
    }
    if (target.starts_with("/rest/v1/work_sessions?id=eq.")) {  // a close
      const auto id = target.substr(target.find("eq.") + 3, 2);
      if (!owns(id)) {
        refused.push_back(id);
        return answer(200, "[]");
      }
      accepted.emplace_back(user, id);
      return answer(200, R"([{"id":")" + id + R"("}])");
    }
    auto body = nlohmann::json::parse(r.body.value_or("{}"));
    if (body.is_object()) body = nlohmann::json::array({body});
    const bool sessions = target == "/rest/v1/work_sessions";
    // One statement: every row goes in, or none.
    bool allowed = true;
    for (const auto& row : body) {
      allowed = allowed && (sessions ? row.value("user_id", "") == user
                                     : owns(row.value("work_session_id", "")));
    }
    for (const auto& row : body) {
      const std::string id = row.value("id", "");
      if (!allowed) {
        refused.push_back(id);
        continue;
      }
      if (sessions) session_owner[id] = user;
      accepted.emplace_back(user, id);
    }
    return allowed ? answer(201) : answer(403, "{}");
  }
};

void write_older_outbox(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.string().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, (std::string(testing::kOlderOutboxTable) + kOlderRows).c_str(),
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

TEST_F(SyncerFixture, RowsOfAnOlderOutboxReachTheBackendUnderTheirOwnEmployee) {
  const struct {
    const char* name;
    std::vector<std::string> sign_ins;
  } cases[] = {
      {"A signs in first", {"user-a", "user-b"}},
      {"B signs in first", {"user-b", "user-a"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = sim.dir / ("older-" + std::to_string(++n) + ".db");
    write_older_outbox(file);
    auto store = OutboxStore::open(file, sim.clock);
    ASSERT_TRUE(store) << store.error();
    sim.app.outbox = *store;
    auto backend = std::make_shared<SharedDeskBackend>();
    answer_with([backend](const platform::HttpRequest& r, const std::string& target) {
      return (*backend)(r, target);
    });
    auto syncer = make_syncer();
    std::set<std::string> signed_in;
    for (const auto& user : c.sign_ins) {
      signed_in.insert(user);
      const std::string who = user == "user-a" ? "a" : "b";
      sim.app.token_manager->set_tokens("tok-" + who, "rt-" + who, 3600, user,
                                        who + "@corvane.test");
      syncer.tick();
      // The rows of whoever has signed in are all on the backend; the others' are untouched.
      for (const auto& [row, owner] : kOwnerOfRow) {
        const auto left =
            first_value(file,
                        "SELECT count(*) || '/' || ifnull(sum(sync_attempts), 0) FROM outbox WHERE "
                        "target_id = '" +
                            row + "'");
        EXPECT_EQ(left, signed_in.contains(owner) ? "0/0" : "1/0") << row << " after " << user;
      }
      sim.clock.advance(OutboxSyncer::kTickPeriod);
    }
    std::lock_guard lock(backend->mutex);
    EXPECT_THAT(backend->refused, ::testing::IsEmpty());
    ASSERT_EQ(backend->accepted.size(), kOwnerOfRow.size());
    for (const auto& [employee, row] : backend->accepted)
      EXPECT_EQ(employee, kOwnerOfRow.at(row)) << row;
  }
}

}  // namespace
}  // namespace corvane::testing
