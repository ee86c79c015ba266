#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "support/recorded_events.h"
#include "support/sim_app.h"
#include "support/sqlite_query.h"
#include "syncer/outbox_syncer.h"

namespace corvane::testing {

inline constexpr std::string_view kEmail = "ana@corvane.test";
inline constexpr std::string_view kRefreshPath = "/auth/v1/token?grant_type=refresh_token";
inline constexpr std::string_view kPasswordPath = "/auth/v1/token?grant_type=password";

using SimResult = std::expected<platform::HttpResponse, std::string>;

inline SimResult answer(long status, std::string body = {}) {
  return platform::HttpResponse{status, std::move(body), "application/json"};
}

inline std::string grant(std::string_view access, std::string_view refresh) {
  return R"({"access_token":")" + std::string(access) + R"(","refresh_token":")" +
         std::string(refresh) + R"(","expires_in":3600,"user":{"id":"user-1"}})";
}

// The syncer on a simulated app: a manual clock, an outbox on disk, a backend answered in memory
// by `backend_answer` (path and query after the origin → answer) and the events it sends.
struct SyncerFixture : ::testing::Test {
  SimApp sim;
  RecordedEvents events;
  std::function<SimResult(const platform::HttpRequest&, const std::string& target)> backend_answer;

  void SetUp() override {
    auto opened = OutboxStore::open(sim.dir / "outbox.db", sim.clock);
    ASSERT_TRUE(opened) << opened.error();
    sim.app.outbox = *opened;
    sim.sim.http->set_handler([this](const platform::HttpRequest& r) -> SimResult {
      const auto target = r.url.substr(r.url.find("/", std::string_view("http://").size()));
      std::function<SimResult(const platform::HttpRequest&, const std::string&)> handler;
      {
        std::lock_guard lock(handler_mutex);
        handler = backend_answer;
      }
      if (!handler) return answer(201);
      return handler(r, target);
    });
  }

  OutboxSyncer make_syncer(const StopSignal* cancel = nullptr) {
    return OutboxSyncer({.clock = sim.clock,
                         .auth = sim.app.auth_services(),
                         .outbox = sim.app.outbox,
                         .monitoring = sim.app.monitoring,
                         .session_state = sim.app.session_state,
                         .events = events,
                         .cancel = cancel});
  }

  void sign_in(std::string token = "tok-1", std::int64_t expires_in = 3600) {
    sim.app.token_manager->set_tokens(std::move(token), "rt-1", expires_in, "user-1",
                                      std::string(kEmail));
    sim.captured.reset();  // the token manager's own line is not the syncer's business
  }

  // Queued by the signed-in user of sign_in(), as the monitoring side queues its rows.
  std::string enqueue(const std::string& table, const std::string& target,
                      const std::string& payload, const std::string& op = "INSERT",
                      const std::string& owner = "user-1") {
    auto id = sim.app.outbox->enqueue(table, op, target, payload, owner);
    EXPECT_TRUE(id) << id.error();
    return id.value_or("");
  }

  // Path and query of every request sent so far.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : sim.sim.http->requests()) {
      out.push_back(r.url.substr(r.url.find("/", std::string_view("http://").size())));
    }
    return out;
  }
  std::vector<platform::HttpRequest> requests() const { return sim.sim.http->requests(); }

  // First column of the first row of `sql` on the outbox, "<none>" when there is no row.
  std::string query(const std::string& sql) const {
    return first_value(sim.dir / "outbox.db", sql);
  }
  std::string row_state(const std::string& id) const {
    return query(
        "SELECT sync_status || '/' || sync_attempts || '/' || ifnull(last_error, '') "
        "FROM outbox WHERE id = '" +
        id + "'");
  }
  std::int64_t queued() const { return std::stoll(query("SELECT COUNT(*) FROM outbox")); }

  std::mutex handler_mutex;
  void answer_with(std::function<SimResult(const platform::HttpRequest&, const std::string&)> f) {
    std::lock_guard lock(handler_mutex);
    backend_answer = std::move(f);
  }

  std::vector<std::string> log_lines() const { return sim.captured.lines(); }
};

inline std::string bearer(const platform::HttpRequest& r) {
  for (const auto& [name, value] : r.headers) {
    if (name == "Authorization") return value;
  }
  return {};
}

}  // namespace corvane::testing
