#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands/record_commands.h"
#include "outbox/store.h"
#include "platform/sim/manual_clock.h"
#include "platform/sim/sim_http_transport.h"
#include "record/fake_rest.h"
#include "support/temp_dir.h"

namespace corvane::testing {

inline const std::string kUser = "0b7e8c1e-0000-4000-8000-000000000001";
inline const std::string kOtherUser = "0b7e8c1e-0000-4000-8000-000000000002";

// "2026-12-15T08:00:00" in UTC as the backend writes it.
inline std::string utc(const std::string& local_text) {
  return local_text + "+00:00";
}

inline nlohmann::json session_row(const std::string& id, const std::string& start,
                                  std::optional<std::string> end, const std::string& user = kUser) {
  return {{"id", id},
          {"user_id", user},
          {"computer_hostname", "PC-COMPTA"},
          {"ip_address", "10.0.0.7"},
          {"started_at", utc(start)},
          {"ended_at", end ? nlohmann::json(utc(*end)) : nlohmann::json(nullptr)}};
}

inline nlohmann::json event_row(const std::string& id, const std::string& session,
                                const std::string& type, std::optional<std::string> app,
                                std::optional<std::string> title, const std::string& start,
                                const std::string& end, std::int64_t duration) {
  return {{"id", id},
          {"work_session_id", session},
          {"event_type", type},
          {"app_name", app ? nlohmann::json(*app) : nlohmann::json(nullptr)},
          {"window_title", title ? nlohmann::json(*title) : nlohmann::json(nullptr)},
          {"started_at", utc(start)},
          {"ended_at", utc(end)},
          {"duration_seconds", duration}};
}

inline nlohmann::json heartbeat_row(const std::string& id, const std::string& session,
                                    const std::string& at, std::int64_t keys, std::int64_t mouse) {
  return {{"id", id},
          {"work_session_id", session},
          {"recorded_at", utc(at)},
          {"keyboard_strokes_count", keys},
          {"mouse_movements_count", mouse}};
}

// The record commands on the sim platform: a workstation one hour ahead of UTC, its outbox, and
// a backend answered from memory.
struct RecordWorld {
  RecordWorld() {
    backend.transport = http;
    http->set_handler([this](const platform::HttpRequest& r) { return rest.answer(r); });
  }

  RecordSources sources() { return {backend, clock, outbox.get(), kUser}; }

  void queue(const std::string& table, const std::string& operation, const std::string& target,
             const nlohmann::json& payload, const std::string& owner = kUser) {
    ASSERT_TRUE(outbox->enqueue(table, operation, target, payload.dump(), owner).has_value());
  }

  TempDir dir;
  platform::ManualClock clock{
      UtcTime{std::chrono::sys_days{std::chrono::year{2026} / std::chrono::December / 16}},
      std::chrono::minutes{60}};
  std::shared_ptr<platform::SimHttpTransport> http = std::make_shared<platform::SimHttpTransport>();
  FakeRest rest;
  BackendConfig backend{"http://127.0.0.1:9", "test-project-key"};
  std::shared_ptr<OutboxStore> outbox = OutboxStore::open(dir / "outbox.db", clock).value();
};

struct RecordFixture : ::testing::Test, RecordWorld {};

}  // namespace corvane::testing
