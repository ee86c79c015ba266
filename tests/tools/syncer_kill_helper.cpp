// A process that queues and delivers rows against the backend stand-in, for the kill -9 test.
//   syncer_kill_helper work  <outbox.db> <committed.log>   queue rows and deliver them, forever
//   syncer_kill_helper drain <outbox.db>                   deliver until nothing is left
// Environment: DEVSTACK_ORIGIN, DEVSTACK_ANON_KEY, KILL_EMAIL, KILL_PASSWORD, KILL_SESSION (an
// existing work session the rows belong to), KILL_ORIGIN (optional: the origin to go through
// instead of DEVSTACK_ORIGIN, a proxy), KILL_ACCESS_TOKEN and KILL_USER_ID (optional: a signed-in
// employee's token, used instead of signing in). Every id that enqueue reported committed is
// appended to committed.log as one line. In work mode, "ready" goes to standard output once signed
// in: the test's kills then land in the queuing and delivery, however long the sign-in took.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/auth_commands.h"
#include "platform/sim/sim_secret_store.h"
#include "platform/system_clock.h"
#include "platform/uuid.h"
#include "syncer/outbox_syncer.h"
#include "util/time_format.h"

namespace {

using namespace corvane;

struct NoEvents final : EventSink {
  void emit(std::string_view, const nlohmann::json&) override {}
};

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  AgentLog log(platform::system_clock(), [](std::string_view) {});
  platform::SimSecretStore secrets;
  auto vault = std::make_shared<CredentialVault>(secrets, std::string(argv[2]) + ".last_user");
  const std::string origin = env("KILL_ORIGIN");
  BackendConfig backend{origin.empty() ? env("DEVSTACK_ORIGIN") : origin, env("DEVSTACK_ANON_KEY")};
  backend.stall_timeout = std::chrono::seconds{5};
  auto tokens = std::make_shared<TokenManager>(platform::system_clock(), backend, vault, log);
  const AuthServices auth{backend, tokens, vault, log};
  auto store = OutboxStore::open(argv[2]);
  if (!store) {
    std::fprintf(stderr, "outbox: %s\n", store.error().c_str());
    return 1;
  }
  if (const auto access_token = env("KILL_ACCESS_TOKEN"); !access_token.empty()) {
    // Handed over by the test, which signed in once: no sign-in request in each of its runs.
    tokens->set_tokens(access_token, "", TokenManager::kDefaultExpiresIn, env("KILL_USER_ID"),
                       env("KILL_EMAIL"));
  } else if (auto session = login(auth, env("KILL_EMAIL"), env("KILL_PASSWORD")); !session) {
    std::fprintf(stderr, "login: %s\n", session.error().c_str());
    return 1;
  }
  NoEvents events;
  OutboxSyncer syncer({.clock = platform::system_clock(),
                       .auth = auth,
                       .outbox = *store,
                       .monitoring = std::make_shared<MonitoringContext>(platform::system_clock()),
                       .session_state = std::make_shared<SessionState>("kill9"),
                       .events = events});

  if (mode == "drain") {
    for (int i = 0; i < 100; ++i) {
      auto rows = (*store)->collect_pending(1);
      if (rows && rows->empty()) return 0;
      syncer.tick();
    }
    return 1;
  }
  if (argc < 4) return 2;
  const int committed = ::open(argv[3], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  (void)!::write(STDOUT_FILENO, "ready\n", 6);
  const std::string session = env("KILL_SESSION");
  for (std::uint64_t n = 0;; ++n) {
    const auto id = platform::new_uuid_v4();
    const auto now = format_rfc3339_utc(platform::system_clock().now_utc());
    const bool event = n % 2 == 0;
    const nlohmann::json payload = event ? nlohmann::json{{"id", id},
                                                          {"work_session_id", session},
                                                          {"event_type", "idle"},
                                                          {"started_at", now},
                                                          {"ended_at", now},
                                                          {"duration_seconds", 1}}
                                         : nlohmann::json{{"id", id},
                                                          {"work_session_id", session},
                                                          {"recorded_at", now},
                                                          {"keyboard_strokes_count", 1},
                                                          {"mouse_movements_count", 1}};
    const auto row = (*store)->enqueue(event ? "activity_events" : "activity_heartbeats", "INSERT",
                                       id, payload.dump(), tokens->user_id().value_or(""));
    if (row) {
      const std::string line = id + "\n";
      (void)!::write(committed, line.data(), line.size());
    }
    if (n % 5 == 4) syncer.tick();
  }
}
