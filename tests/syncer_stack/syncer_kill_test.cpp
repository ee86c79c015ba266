#include <sqlite3.h>

#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "syncer_stack_fixture.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

pid_t spawn_helper(const std::vector<std::string>& args,
                   const std::vector<std::string>& extra_env) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    env.emplace_back(*e);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  for (auto& entry : env)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text = {SYNCER_KILL_HELPER};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, SYNCER_KILL_HELPER, nullptr, nullptr, argv.data(), envp.data()), 0);
  return pid;
}

std::string pragma_integrity(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_stmt* stmt = nullptr;
  std::string out;
  sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr);
  if (sqlite3_step(stmt) == SQLITE_ROW)
    out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

// A process that queues and delivers is killed with SIGKILL at random moments; after a clean run
// every row it reported committed is in PostgreSQL exactly once and the outbox is sound and empty.
TEST_F(SyncerStackFixture, KilledAtRandomMomentsLosesNothing) {
  const auto session = platform::new_uuid_v4();
  sql("insert into work_sessions (id, user_id, computer_hostname, started_at, ended_at) values (" +
      quote(session) + ", " + quote(user_id) + ", $$kill9$$, now(), now())");
  const auto db = dir / "kill.db";
  const auto committed = dir / "committed.log";
  const std::vector<std::string> env = {
      "KILL_EMAIL=" + fresh_email, "KILL_PASSWORD=" + fresh_password, "KILL_SESSION=" + session};
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> after_ms(20, 600);
  constexpr int kKills = 24;
  for (int i = 0; i < kKills; ++i) {
    const pid_t pid = spawn_helper({"work", db.string(), committed.string()}, env);
    std::this_thread::sleep_for(std::chrono::milliseconds(after_ms(random)));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the helper ended by itself: " << status;
  }
  const pid_t drain = spawn_helper({"drain", db.string()}, env);
  int status = 0;
  ::waitpid(drain, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::set<std::string> reported;
  std::ifstream log(committed);
  for (std::string line; std::getline(log, line);) {
    if (line.size() == 36) reported.insert(line);
  }
  ASSERT_GT(reported.size(), static_cast<std::size_t>(kKills));
  std::multiset<std::string> in_backend;
  std::istringstream ids(
      sql("select id from activity_events where work_session_id = " + quote(session) +
          " union all select id from activity_heartbeats "
          "where work_session_id = " +
          quote(session)));
  for (std::string id; std::getline(ids, id);)
    in_backend.insert(id);
  for (const auto& id : reported)
    EXPECT_EQ(in_backend.count(id), 1u) << id;
  EXPECT_EQ(pragma_integrity(db), "ok");
  auto reopened = OutboxStore::open(db);
  ASSERT_TRUE(reopened);
  const auto stats = (*reopened)->stats();
  EXPECT_EQ(stats->pending, 0);
  EXPECT_EQ(stats->failed, 0);
}

}  // namespace
}  // namespace corvane::testing
