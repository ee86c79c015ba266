#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/system_clock.h"
#include "support/headless_process.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "util/clock.h"

namespace corvane {
namespace {

using testing::agent_data_folder;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::read_file;
using testing::run_headless;
using testing::TempDir;

std::vector<nlohmann::json> json_lines(const std::string& text) {
  std::vector<nlohmann::json> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    out.push_back(nlohmann::json::parse(line));
  return out;
}

// Fills a fresh outbox.db with rows of the given ages (seconds before now).
void seed_outbox(const std::filesystem::path& data_home, const std::vector<std::int64_t>& ages) {
  const auto folder = agent_data_folder(data_home);
  std::filesystem::create_directories(folder);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((folder / "outbox.db").string().c_str(), &db), SQLITE_OK);
  sqlite3_exec(db,
               "CREATE TABLE outbox (id TEXT PRIMARY KEY, table_name TEXT NOT NULL, operation TEXT "
               "NOT NULL, target_id TEXT NOT NULL, payload TEXT NOT NULL, created_at INTEGER NOT "
               "NULL, sync_status TEXT NOT NULL DEFAULT 'pending', sync_attempts INTEGER NOT NULL "
               "DEFAULT 0, last_sync_attempt_at INTEGER, last_error TEXT)",
               nullptr, nullptr, nullptr);
  const auto now = unix_seconds(platform::system_clock().now_utc());
  int n = 0;
  for (const auto age : ages) {
    const auto sql =
        "INSERT INTO outbox (id, table_name, operation, target_id, payload, created_at)"
        " VALUES ('row" +
        std::to_string(n++) +
        "', 'activity_events', 'INSERT', 'e', "
        "'{}', " +
        std::to_string(now - age) + ")";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }
  sqlite3_close(db);
}

TEST(Headless, AnswersTheCommandChannelAndLogsStartAndExit) {
  TempDir home;
  const auto run = run_headless(home.path(),
                                "{\"cmd\":\"get_outbox_stats\",\"args\":{}}\n"
                                "{\"cmd\":\"get_system_info\",\"args\":{},\"id\":7}\n"
                                "{\"cmd\":\"nope\",\"args\":{}}\n"
                                "not json\n"
                                "\n"
                                "{\"cmd\":\"get_agent_status\",\"id\":\"x\"}\n");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto answers = json_lines(run.out);
  ASSERT_EQ(answers.size(), 5u) << run.out;
  EXPECT_EQ(answers[0].dump(), R"({"ok":{"failed":0,"pending":0}})");
  EXPECT_EQ(answers[1]["id"], 7);
  EXPECT_TRUE(answers[1]["ok"]["hostname"].is_string());
  EXPECT_THAT(answers[1]["ok"]["ip_address"].get<std::string>(),
              ::testing::MatchesRegex(R"([0-9]+\.[0-9]+\.[0-9]+\.[0-9]+)"));
  EXPECT_THAT(answers[2]["err"].get<std::string>(), HasSubstr("nope"));
  EXPECT_TRUE(answers[3]["err"].is_string());
  EXPECT_EQ(answers[4]["id"], "x");
  EXPECT_EQ(answers[4]["ok"]["tracking"], false);
  // Member order of the command results is fixed.
  EXPECT_THAT(run.out, HasSubstr(R"({"ok":{"pending":0,"failed":0}})"));

  const auto log = read_file(agent_data_folder(home.path()) / "agent.log");
  EXPECT_THAT(log, ::testing::MatchesRegex(
                       R"(\[[^]]+\+00:00\] \[INFO\] \[boot\] Corvane Duzorirod agent starting\.\.\.
\[[^]]+\] \[INFO\] \[settings\] Backend origin [^ ]+ from [a-z]+, project key from [a-z]+
\[[^]]+\] \[INFO\] \[settings\] Network: [^
]+
\[[^]]+\] \[INFO\] \[boot\] Agent started successfully
\[[^]]+\] \[INFO\] \[exit\] Agent shutting down
)"));
  EXPECT_THAT(
      run.err,
      ::testing::ContainsRegex(
          R"(\[[0-9]{2}:[0-9]{2}:[0-9]{2}\] \[INFO\] boot: Corvane Duzorirod agent starting\.\.\.)"));
  EXPECT_THAT(run.err, HasSubstr("[INFO] boot: Agent started successfully"));
}

// A backend that accepts the connection and never answers must not hold the agent: the request
// ends at the stall limit, the command answers an error, and the agent exits at end of input.
TEST(Headless, ASignInToABackendThatNeverAnswersEndsAtTheStallLimit) {
  testing::ScriptedServer silent([](const testing::RecordedRequest&) {
    testing::ScriptedResponse r;
    r.delay = std::chrono::hours(1);
    return r;
  });
  TempDir home;
  const auto run = run_headless(
      home.path(),
      R"({"cmd":"login","args":{"email":"a@b.test","password":"pw"},"id":1})"
      "\n",
      {}, {"CORVANE_TEST_BACKEND_ORIGIN=" + silent.origin(), "CORVANE_TEST_STALL_MS=1000"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto answers = json_lines(run.out);
  ASSERT_EQ(answers.size(), 1u) << run.out;
  EXPECT_THAT(answers[0]["err"].get<std::string>(), ::testing::StartsWith("Erreur réseau : "));
  EXPECT_THAT(run.err, HasSubstr("[INFO] exit: Agent shutting down"));
}

// The start-up purge removes only rows given up on: a row still to deliver stays whatever its age
// (a clock set years ahead at boot must not wipe the queue).
TEST(Headless, StartUpKeepsThePendingQueueWhateverItsAgeAndLogsTheBootQueue) {
  TempDir home;
  constexpr std::int64_t kDay = 86'400;
  seed_outbox(home.path(), {91 * kDay, 10, 20, 30});
  const auto run = run_headless(home.path(), "{\"cmd\":\"get_outbox_stats\",\"args\":{}}\n");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(json_lines(run.out).at(0).dump(), R"({"ok":{"failed":0,"pending":4}})");
  EXPECT_THAT(read_file(agent_data_folder(home.path()) / "agent.log"),
              HasSubstr("[INFO] [outbox] Boot queue: pending=4, failed=0\n"));
}

TEST(Headless, NoBootQueueLineForAnEmptyQueue) {
  TempDir home;
  seed_outbox(home.path(), {});
  const auto run = run_headless(home.path(), "");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(read_file(agent_data_folder(home.path()) / "agent.log"),
              Not(HasSubstr("Boot queue")));
}

TEST(Headless, AnOutboxThatIsNotADatabaseStopsStartUp) {
  TempDir home;
  std::filesystem::create_directories(agent_data_folder(home.path()));
  std::ofstream(agent_data_folder(home.path()) / "outbox.db") << std::string(4096, 'z');
  const auto run = run_headless(home.path(), "{\"cmd\":\"get_outbox_stats\",\"args\":{}}\n");
  EXPECT_NE(run.exit_code, 0);
  EXPECT_THAT(run.err, HasSubstr("Failed to init outbox DB: file is not a database"));
  EXPECT_EQ(run.out, "");
  const auto log = read_file(agent_data_folder(home.path()) / "agent.log");
  EXPECT_THAT(log, HasSubstr("Corvane Duzorirod agent starting..."));
  EXPECT_THAT(log, Not(HasSubstr("Agent started successfully")));
}

#ifndef _WIN32
// The Linux policy file (/etc/corvane-duzorirod/policy.json, here the test's own) points the agent
// at the company's backend; a malformed one is named in the log and the next source is used.
// (Windows: the registry, checked under Wine with the MSI.)
TEST(Headless, APolicyFileChangesTheBackendAndAMalformedOneFallsThroughWithALogLine) {
  TempDir home;
  const auto policy = home.path() / "policy.json";
  const std::string status = "{\"cmd\":\"get_agent_status\",\"args\":{}}\n";
  const std::vector<std::string> env{"CORVANE_TEST_BACKEND_ORIGIN=",
                                     "CORVANE_TEST_POLICY_FILE=" + policy.string()};
  const auto backend_of = [&] {
    const auto run = run_headless(home.path(), status, {}, env);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const auto answers = json_lines(run.out);
    return answers.empty() ? nlohmann::json() : answers[0]["ok"]["backend"];
  };
  std::ofstream(policy)
      << R"({"backend_origin": "https://fleet.example", "project_key": "pk-secret"})";
  EXPECT_EQ(backend_of(), (nlohmann::json{{"origin", "https://fleet.example"},
                                          {"source", "policy"},
                                          {"refused", nlohmann::json::array()}}));
  const auto log_file = agent_data_folder(home.path()) / "agent.log";
  EXPECT_THAT(read_file(log_file),
              HasSubstr("[INFO] [settings] Backend origin https://fleet.example from policy, "
                        "project key from policy"));

  std::filesystem::remove(log_file);
  std::ofstream(policy) << R"({"backend_origin": "https://fleet.example", "project_key": )";
  const auto fallback = backend_of();
  EXPECT_EQ(fallback["source"], "compiled");
  EXPECT_EQ(
      fallback["refused"],
      nlohmann::json::array({"Policy settings ignored: " + policy.string() + ": not valid JSON"}));
  const auto log = read_file(log_file);
  EXPECT_THAT(log, HasSubstr("[WARN] [settings] Policy settings ignored: " + policy.string() +
                             ": not valid JSON"));
  EXPECT_THAT(
      log, HasSubstr("[INFO] [settings] Backend origin " + fallback["origin"].get<std::string>() +
                     " from compiled, project key from compiled"));
  EXPECT_THAT(log, Not(HasSubstr("pk-secret")));
}
#endif

}  // namespace
}  // namespace corvane
