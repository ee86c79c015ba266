#include "record/day_reader.h"

#include <fmt/format.h>

#include <vector>

#include "backend/url_encoding.h"
#include "record/queued_rows.h"
#include "util/time_format.h"

namespace corvane {

std::expected<void, std::string> read_backend_day(const BackendReader& reader, const LocalDay& day,
                                                  DayRecordBuilder& builder) {
  const std::string start = percent_encode(format_rfc3339_utc(day.start));
  const std::string end = percent_encode(format_rfc3339_utc(day.end));
  std::vector<std::string> session_ids;
  const auto add_session = [&](const nlohmann::json& row) -> std::expected<void, std::string> {
    builder.add_session(row, false);
    if (const auto id = row.find("id"); id != row.end() && id->is_string()) {
      session_ids.push_back(id->get<std::string>());
    }
    return {};
  };
  // Closed sessions that end after the day starts, and the ones still open.
  for (const auto& ended :
       {fmt::format("ended_at=gt.{}", start), std::string("ended_at=is.null")}) {
    const PageQuery sessions{"work_sessions", fmt::format("{}&started_at=lt.{}", ended, end),
                             "id,started_at,ended_at,computer_hostname", "started_at"};
    if (auto r = read_pages(reader, sessions, add_session); !r) return std::unexpected(r.error());
  }

  // What the backend has summed of the day before removing its detail (one row per workstation,
  // one per application): few rows, read in one page each.
  const std::string date = percent_encode(format_local_date(day.date));
  auto daily = read_page(reader, "daily_activity",
                         fmt::format("/rest/v1/daily_activity?select=*&day=eq.{}", date));
  if (!daily) return std::unexpected(daily.error());
  for (const auto& row : *daily)
    builder.add_daily_activity(row);
  auto daily_apps = read_page(reader, "daily_applications",
                              fmt::format("/rest/v1/daily_applications?select=*&day=eq.{}", date));
  if (!daily_apps) return std::unexpected(daily_apps.error());
  for (const auto& row : *daily_apps)
    builder.add_daily_application(row);

  for (const auto& id : session_ids) {
    const std::string session = percent_encode(id);
    const PageQuery events{
        "activity_events",
        fmt::format("work_session_id=eq.{}&ended_at=gt.{}&started_at=lt.{}", session, start, end),
        "id,work_session_id,event_type,app_name,window_title,started_at,ended_at,duration_seconds",
        "started_at"};
    auto read_events = read_pages(reader, events, [&](const nlohmann::json& row) {
      builder.add_event(row);
      return std::expected<void, std::string>{};
    });
    if (!read_events) return std::unexpected(read_events.error());
    const PageQuery heartbeats{
        "activity_heartbeats",
        fmt::format("work_session_id=eq.{}&recorded_at=gte.{}&recorded_at=lt.{}", session, start,
                    end),
        "id,work_session_id,recorded_at,mouse_movements_count,keyboard_strokes_count",
        "recorded_at"};
    auto read_heartbeats = read_pages(reader, heartbeats, [&](const nlohmann::json& row) {
      builder.add_heartbeat(row);
      return std::expected<void, std::string>{};
    });
    if (!read_heartbeats) return std::unexpected(read_heartbeats.error());
  }
  return {};
}

std::expected<void, std::string> read_queued_day(OutboxStore& outbox,
                                                 const std::optional<std::string>& user_id,
                                                 DayRecordBuilder& builder) {
  return for_each_queued(outbox, user_id, [&](const QueuedRow& row) {
    const auto payload = queued_payload(row);
    if (!payload) return std::expected<void, std::string>{};
    if (row.table_name == "work_sessions") {
      if (row.operation == "INSERT") {
        builder.add_session(*payload, true);
      } else {
        builder.close_session(row.target_id, *payload);
      }
    } else if (row.table_name == "activity_events") {
      builder.add_event(*payload);
    } else if (row.table_name == "activity_heartbeats") {
      builder.add_heartbeat(*payload);
    }
    return std::expected<void, std::string>{};
  });
}

}  // namespace corvane
