#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "backend/http_client.h"
#include "commands/auth_commands.h"
#include "platform/system_clock.h"
#include "stack/stack_fixture.h"
#include "support/recorded_events.h"
#include "syncer/outbox_syncer.h"
#include "util/time_format.h"

extern char** environ;

namespace corvane::testing {

// A gateway process of the test's own in front of the stand-in's database, on a port of its own,
// which the test can stop and start again. Settings other than the port and the token lifetime
// come from the stand-in's environment.
class OwnGateway {
 public:
  OwnGateway(int port, int access_token_ttl) : port_(port), ttl_(access_token_ttl) { start(); }
  ~OwnGateway() { stop(); }
  OwnGateway(const OwnGateway&) = delete;
  OwnGateway& operator=(const OwnGateway&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void start() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      if (!entry.starts_with("DEVSTACK_PORT=") && !entry.starts_with("DEVSTACK_ACCESS_TOKEN_TTL="))
        env.push_back(entry);
    }
    env.push_back("DEVSTACK_PORT=" + std::to_string(port_));
    env.push_back("DEVSTACK_ACCESS_TOKEN_TTL=" + std::to_string(ttl_));
    env.push_back("DEVSTACK_DB_SOCKET_DIR=" + env_or_empty("DEVSTACK_DATA_DIR") + "/run");
    std::vector<char*> envp;
    for (auto& entry : env)
      envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string bin = env_or_empty("DEVSTACK_GATEWAY_BIN");
    char* argv[] = {bin.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log_path().c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    ASSERT_EQ(posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv, envp.data()), 0) << bin;
    posix_spawn_file_actions_destroy(&actions);
    // Ready once it answers its health check.
    BackendConfig probe{origin(), env_or_empty("DEVSTACK_ANON_KEY")};
    for (int i = 0; i < 200; ++i) {
      auto client = HttpClient::create(probe);
      if (client) {
        auto r = client->send({HttpMethod::Get, origin() + "/auth/v1/health", {}, std::nullopt});
        if (r && r->status == 200) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "own gateway did not start on port " << port_ << "; its standard error:\n"
           << read_log();
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  std::string log_path() const {
    return env_or_empty("DEVSTACK_STATE_DIR") + "/own-gateway-" + std::to_string(port_) + ".log";
  }
  std::string read_log() const {
    std::ifstream in(log_path());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  int port_;
  int ttl_;
  pid_t pid_ = -1;
};

// The syncer against the stand-in: a fresh employee signed in through `backend`, an outbox of the
// test's own, rows shaped as the monitoring side queues them, and counts read from PostgreSQL.
// Runs only under scripts/test-syncer-stack (CORVANE_SYNCER_STACK=1), which starts a stand-in of
// its own: these tests stop gateways and change passwords.
struct SyncerStackFixture : StackFixture {
  void SetUp() override {
    if (env_or_empty("CORVANE_SYNCER_STACK") != "1") {
      GTEST_SKIP() << "run by scripts/test-syncer-stack against a stand-in of its own";
    }
    StackFixture::SetUp();
    auto opened = OutboxStore::open(dir / "outbox.db");
    ASSERT_TRUE(opened) << opened.error();
    outbox = *opened;
    user_id = create_employee(fresh_email, fresh_password);
  }

  static int spare_port(int offset) {
    return std::stoi(env_or_empty("CORVANE_SYNCER_STACK_SPARE_PORT")) + offset;
  }

  // Signs in with the password (stored for silent re-authentication) through `via`.
  void sign_in(const BackendConfig& via) {
    AuthServices through{via, tokens, vault, captured.log()};
    const auto session = login(through, fresh_email, fresh_password);
    ASSERT_TRUE(session.has_value()) << session.error();
  }

  OutboxSyncer make_syncer(const BackendConfig& deliveries) {
    return OutboxSyncer({.clock = platform::system_clock(),
                         .auth = {deliveries, tokens, vault, captured.log()},
                         .outbox = outbox,
                         .monitoring = monitoring,
                         .session_state = session_state,
                         .events = events});
  }

  static std::string now_text() { return format_rfc3339_utc(platform::system_clock().now_utc()); }

  std::string queue_session(const std::string& host, bool closed = true) {
    const auto id = platform::new_uuid_v4();
    nlohmann::json payload{
        {"id", id}, {"user_id", user_id}, {"computer_hostname", host}, {"started_at", now_text()}};
    if (closed) payload["ended_at"] = now_text();
    EXPECT_TRUE(outbox->enqueue("work_sessions", "INSERT", id, payload.dump(), user_id));
    return id;
  }
  std::string queue_event(const std::string& session) {
    const auto id = platform::new_uuid_v4();
    const nlohmann::json payload{{"id", id},
                                 {"work_session_id", session},
                                 {"event_type", "idle"},
                                 {"started_at", now_text()},
                                 {"ended_at", now_text()},
                                 {"duration_seconds", 30}};
    EXPECT_TRUE(outbox->enqueue("activity_events", "INSERT", id, payload.dump(), user_id));
    return id;
  }
  std::string queue_heartbeat(const std::string& session) {
    const auto id = platform::new_uuid_v4();
    const nlohmann::json payload{{"id", id},
                                 {"work_session_id", session},
                                 {"recorded_at", now_text()},
                                 {"keyboard_strokes_count", 12},
                                 {"mouse_movements_count", 34}};
    EXPECT_TRUE(outbox->enqueue("activity_heartbeats", "INSERT", id, payload.dump(), user_id));
    return id;
  }

  // Rows of this employee in each backend table.
  std::int64_t backend_count(const std::string& table) {
    if (table == "work_sessions") {
      return std::stoll(
          sql("select count(*) from work_sessions where user_id = " + quote(user_id)));
    }
    return std::stoll(sql(
        "select count(*) from " + table +
        " t join work_sessions s on s.id = t.work_session_id where s.user_id = " + quote(user_id)));
  }

  // Ticks until the outbox has nothing left to offer (at most `max_ticks`).
  void drain(OutboxSyncer& syncer, int max_ticks = 40) {
    for (int i = 0; i < max_ticks; ++i) {
      auto rows = outbox->collect_pending(1);
      ASSERT_TRUE(rows) << rows.error();
      if (rows->empty()) return;
      syncer.tick();
    }
  }

  std::shared_ptr<OutboxStore> outbox;
  std::shared_ptr<MonitoringContext> monitoring =
      std::make_shared<MonitoringContext>(platform::system_clock());
  std::shared_ptr<SessionState> session_state = std::make_shared<SessionState>("syncer-stack");
  RecordedEvents events;
  std::string user_id;
};

}  // namespace corvane::testing
