#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string_view>

#include "support/fault_proxy.h"
#include "syncer_stack_fixture.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

// The helper, its standard output on `output` when given (the write end of a pipe).
pid_t spawn_helper(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
                   int output = -1) {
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
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output >= 0) posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, SYNCER_KILL_HELPER, &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for the helper's "ready" line on `input`; false when it ended or stayed silent instead.
bool helper_ready(int input) {
  pollfd wait{input, POLLIN, 0};
  if (::poll(&wait, 1, 60'000) != 1) return false;
  char line[8] = {};
  return ::read(input, line, sizeof line) == 6 && std::string_view(line, 6) == "ready\n";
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
  sign_in(backend);
  const std::vector<std::string> env = {
      "KILL_EMAIL=" + fresh_email, "KILL_PASSWORD=" + fresh_password, "KILL_SESSION=" + session,
      "KILL_ACCESS_TOKEN=" + tokens->held_tokens()->access_token, "KILL_USER_ID=" + user_id};
  std::mt19937 random(std::random_device{}());
  // Counted from the helper's readiness, however long its start took on a loaded machine: every
  // kill lands in the queuing and delivery.
  std::uniform_int_distribution<int> after_ms(0, 300);
  constexpr int kKills = 12;
  for (int i = 0; i < kKills; ++i) {
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t pid = spawn_helper({"work", db.string(), committed.string()}, env, ready[1]);
    ::close(ready[1]);
    const bool signed_in = helper_ready(ready[0]);
    ::close(ready[0]);
    if (signed_in) std::this_thread::sleep_for(std::chrono::milliseconds(after_ms(random)));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(signed_in) << "the helper did not sign in: " << status;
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

// Killed while the backend has taken a batch of 50 and its answer is still on the way: the batch's
// rows are still queued, and the next run sends them again; merged into the rows they already
// are, every row is in PostgreSQL once and nothing stays queued.
TEST_F(SyncerStackFixture, KilledInTheMiddleOfABatchDeliversEveryRowOnce) {
  const auto session = platform::new_uuid_v4();
  sql("insert into work_sessions (id, user_id, computer_hostname, started_at, ended_at) values (" +
      quote(session) + ", " + quote(user_id) + ", $$kill9$$, now(), now())");
  const auto db = dir / "batch.db";
  std::vector<std::string> ids;
  {
    auto store = OutboxStore::open(db);
    ASSERT_TRUE(store) << store.error();
    for (int i = 0; i < 150; ++i) {
      const auto id = platform::new_uuid_v4();
      const nlohmann::json payload{{"id", id},
                                   {"work_session_id", session},
                                   {"recorded_at", now_text()},
                                   {"keyboard_strokes_count", i},
                                   {"mouse_movements_count", 1}};
      ASSERT_TRUE((*store)->enqueue("activity_heartbeats", "INSERT", id, payload.dump(), user_id));
      ids.push_back(id);
    }
  }
  // The second batch reaches PostgreSQL; its answer stops halfway.
  std::atomic<int> batches = 0;
  std::atomic<std::size_t> stalled_rows = 0;
  FaultProxy proxy(loopback_port(backend.origin), [&](const ProxiedRequest& r) {
    if (r.target != "/rest/v1/activity_heartbeats") return FaultPlan{};
    if (++batches != 2) return FaultPlan{};
    stalled_rows = nlohmann::json::parse(r.body).size();
    return FaultPlan::with(Fault::StallMidBody, 30s);
  });
  const std::vector<std::string> env = {"KILL_EMAIL=" + fresh_email,
                                        "KILL_PASSWORD=" + fresh_password,
                                        "KILL_SESSION=" + session, "KILL_ORIGIN=" + proxy.origin()};
  const pid_t pid = spawn_helper({"drain", db.string()}, env);
  for (int i = 0; i < 400 && proxy.count(Fault::StallMidBody) == 0; ++i)
    std::this_thread::sleep_for(25ms);
  ASSERT_EQ(proxy.count(Fault::StallMidBody), 1u);
  std::this_thread::sleep_for(100ms);  // the backend commits before the half answer goes
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(stalled_rows.load(), 50u);
  {
    auto store = OutboxStore::open(db);
    ASSERT_TRUE(store);
    EXPECT_EQ((*store)->stats()->pending, 100);  // the stalled batch and the one behind it
  }

  const pid_t drain = spawn_helper(
      {"drain", db.string()},
      {"KILL_EMAIL=" + fresh_email, "KILL_PASSWORD=" + fresh_password, "KILL_SESSION=" + session});
  ::waitpid(drain, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::multiset<std::string> in_backend;
  std::istringstream rows(
      sql("select id from activity_heartbeats where work_session_id = " + quote(session)));
  for (std::string id; std::getline(rows, id);)
    in_backend.insert(id);
  EXPECT_EQ(in_backend.size(), ids.size());
  for (const auto& id : ids)
    EXPECT_EQ(in_backend.count(id), 1u) << id;
  auto reopened = OutboxStore::open(db);
  ASSERT_TRUE(reopened);
  EXPECT_EQ((*reopened)->stats()->pending, 0);
  EXPECT_EQ((*reopened)->stats()->failed, 0);
}

}  // namespace
}  // namespace corvane::testing
