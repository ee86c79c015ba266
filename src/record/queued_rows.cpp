#include "record/queued_rows.h"

#include <chrono>

#include "util/time_format.h"

namespace corvane {

bool is_queued_for(const QueuedRow& row, const std::optional<std::string>& user_id) {
  return !user_id || !row.owner_user_id || *row.owner_user_id == *user_id;
}

std::expected<void, std::string> for_each_queued(
    OutboxStore& outbox, const std::optional<std::string>& user_id,
    const std::function<std::expected<void, std::string>(const QueuedRow&)>& visit) {
  constexpr std::int64_t kPage = 500;
  std::int64_t after = 0;
  for (;;) {
    auto page = outbox.read_queued(after, kPage);
    if (!page) return std::unexpected(page.error());
    for (const auto& row : *page) {
      after = row.rowid;
      if (!is_queued_for(row, user_id)) continue;
      if (auto r = visit(row); !r) return r;
    }
    if (static_cast<std::int64_t>(page->size()) < kPage) return {};
  }
}

std::optional<nlohmann::json> queued_payload(const QueuedRow& row) {
  auto json = nlohmann::json::parse(row.payload, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  return json;
}

std::string_view queued_kind(const QueuedRow& row) {
  if (row.table_name == "activity_heartbeats") return "heartbeat";
  if (row.table_name == "activity_events") return "activity_event";
  if (row.table_name == "agent_incidents") return "agent_incident";
  if (row.table_name == "work_sessions") {
    return row.operation == "UPDATE" ? "session_close" : "work_session";
  }
  return "other";
}

nlohmann::ordered_json queued_row_json(const QueuedRow& row) {
  nlohmann::ordered_json out;
  out["outbox_id"] = row.id;
  out["table_name"] = row.table_name;
  out["operation"] = row.operation;
  out["target_id"] = row.target_id;
  auto payload = nlohmann::ordered_json::parse(row.payload, nullptr, false);
  out["payload"] = payload.is_discarded() ? nlohmann::ordered_json(row.payload) : payload;
  out["queued_at"] = format_rfc3339_utc(UtcTime{std::chrono::seconds{row.created_at}});
  out["sync_status"] = row.sync_status;
  out["sync_attempts"] = row.sync_attempts;
  out["last_error"] =
      row.last_error ? nlohmann::ordered_json(*row.last_error) : nlohmann::ordered_json(nullptr);
  return out;
}

}  // namespace corvane
