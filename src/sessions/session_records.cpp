#include "sessions/session_records.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "backend/http_client.h"
#include "backend/json_rows.h"
#include "backend/request_parts.h"
#include "backend/url_encoding.h"
#include "platform/uuid.h"
#include "platform/workstation_facts.h"
#include "util/time_format.h"

namespace corvane {
namespace {

std::optional<std::string> text_member(const nlohmann::json& row, const char* name) {
  if (!row.is_object()) return std::nullopt;
  const auto it = row.find(name);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// GETs a query and decodes its body as a JSON array; the error says what went wrong.
std::expected<nlohmann::json, std::string> get_rows(const BackendConfig& backend,
                                                    const HttpClient& client,
                                                    std::string_view token,
                                                    const std::string& path_and_query) {
  const HttpRequest request{HttpMethod::Get, backend_url(backend, path_and_query),
                            authenticated_headers(backend, token), std::nullopt};
  auto response = client.send(request);
  if (!response) return std::unexpected(response.error());
  auto rows = decode_rows(*response);
  if (!rows) return std::unexpected(std::move(rows.error().detail));
  return std::move(*rows);
}

// The first row's `column` when it is text.
std::optional<std::string> first_text(const BackendConfig& backend, const HttpClient& client,
                                      std::string_view token, const std::string& path_and_query,
                                      const char* column) {
  auto rows = get_rows(backend, client, token, path_and_query);
  if (!rows || rows->empty()) return std::nullopt;
  return text_member(rows->front(), column);
}

std::string orphan_end_time(const SessionServices& services, const HttpClient& client,
                            std::string_view token, const std::string& id,
                            const nlohmann::json& orphan) {
  if (auto last_event =
          first_text(services.backend, client, token,
                     fmt::format("/rest/v1/activity_events?work_session_id=eq.{}"
                                 "&order=ended_at.desc.nullslast&limit=1&select=ended_at",
                                 percent_encode(id)),
                     "ended_at")) {
    return *last_event;
  }
  if (auto last_heartbeat =
          first_text(services.backend, client, token,
                     fmt::format("/rest/v1/activity_heartbeats?work_session_id=eq.{}"
                                 "&order=recorded_at.desc&limit=1&select=recorded_at",
                                 percent_encode(id)),
                     "recorded_at")) {
    return *last_heartbeat;
  }
  if (auto started = text_member(orphan, "started_at")) {
    if (auto parsed = parse_rfc3339(*started)) {
      parsed->instant += std::chrono::seconds{60};
      return format_rfc3339(*parsed);
    }
  }
  return format_rfc3339_utc(services.clock.now_utc());
}

std::int64_t integer_member(const nlohmann::json& row, const char* name) {
  if (!row.is_object()) return 0;
  const auto it = row.find(name);
  if (it == row.end()) return 0;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(value);
    }
  }
  return 0;
}

struct ServerTotals {
  std::int64_t active = 0;
  std::int64_t idle = 0;
  std::int64_t locked = 0;
};

std::optional<ServerTotals> server_totals(const SessionServices& services, const HttpClient& client,
                                          std::string_view token, const std::string& id) {
  const HttpRequest request{
      HttpMethod::Post, backend_url(services.backend, "/rest/v1/rpc/compute_session_aggregates"),
      authenticated_json_headers(services.backend, token), compact_json({{"p_session_id", id}})};
  auto response = client.send(request);
  if (!response) {
    services.log.write(
        LogLevel::Error, "watchdog",
        fmt::format("compute_session_aggregates failed for {}: {}", id, response.error()));
    return std::nullopt;
  }
  const auto unreadable = [&](std::string_view why) {
    services.log.write(LogLevel::Error, "watchdog",
                       fmt::format("compute_session_aggregates failed for {}: {}", id, why));
    return std::nullopt;
  };
  if (response->status < 200 || response->status > 299) {
    return unreadable(fmt::format("HTTP {}", response->status));
  }
  auto rows = decode_rows(*response);
  if (!rows) {
    return unreadable(rows.error().failure == RowsFailure::Reading ? rows.error().detail
                                                                   : "not a JSON array");
  }
  if (rows->empty()) return ServerTotals{};
  const auto& row = rows->front();
  return ServerTotals{integer_member(row, "active_seconds"), integer_member(row, "idle_seconds"),
                      integer_member(row, "locked_seconds")};
}

// Adds the seconds of `session_id`'s events still queued here to `totals` (they belong to the
// session although the backend does not hold them yet); answers the latest end written in its
// queued events and heartbeats, if any. A failed read adds nothing and is logged.
std::optional<std::string> add_queued_seconds(const SessionServices& services,
                                              const std::string& session_id, ServerTotals& totals) {
  if (!services.outbox) return std::nullopt;
  auto queued = services.outbox->queued_session_seconds(session_id);
  if (!queued) {
    services.log.write(LogLevel::Error, "session",
                       "Queued totals of " + session_id + " unreadable: " + queued.error());
    return std::nullopt;
  }
  totals.active += queued->app_focus;
  totals.idle += queued->idle;
  totals.locked += queued->locked;
  return queued->last_recorded_at;
}

}  // namespace

nlohmann::ordered_json SessionInfo::to_json() const {
  nlohmann::ordered_json out;
  out["session_id"] = session_id;
  out["started_at"] = started_at;
  out["computer_hostname"] = computer_hostname;
  return out;
}

std::expected<std::optional<SessionInfo>, std::string> find_open_session(
    const BackendConfig& backend, const Clock& clock, std::string_view access_token,
    std::string_view user_id, std::string_view hostname) {
  const auto bound = format_utc_bound(clock.now_utc() - kOpenSessionWindow);
  const auto path = fmt::format(
      "/rest/v1/work_sessions?user_id=eq.{}&computer_hostname=eq.{}&ended_at=is.null"
      "&started_at=gt.{}&select=id,started_at,computer_hostname&order=started_at.desc&limit=1",
      percent_encode(user_id), percent_encode(hostname), bound);
  auto client = HttpClient::create(backend);
  if (!client) return std::unexpected("Erreur réseau (find session) : " + client.error());
  const HttpRequest request{HttpMethod::Get, backend_url(backend, path),
                            authenticated_headers(backend, access_token), std::nullopt};
  auto response = client->send(request);
  if (!response) return std::unexpected("Erreur réseau (find session) : " + response.error());
  if (response->status == 401) return std::unexpected(std::string("JWT expired"));
  auto rows = decode_rows(*response);
  if (!rows) {
    const RowsError& e = rows.error();
    if (e.failure == RowsFailure::Reading) return std::unexpected("Erreur lecture : " + e.detail);
    return std::unexpected(fmt::format("Erreur parsing sessions : {} \u2014 body: {}", e.detail,
                                       excerpt(e.body, 200)));
  }
  if (rows->empty()) return std::optional<SessionInfo>{};
  const auto& row = rows->front();
  auto id = text_member(row, "id");
  auto started_at = text_member(row, "started_at");
  if (!id || !started_at) return std::optional<SessionInfo>{};
  return SessionInfo{std::move(*id), std::move(*started_at),
                     text_member(row, "computer_hostname").value_or("unknown")};
}

std::expected<SessionInfo, std::string> create_session(const SessionServices& services,
                                                       std::string_view user_id,
                                                       std::string_view hostname) {
  return create_session(services, user_id, hostname, services.clock.now_utc());
}

std::expected<SessionInfo, std::string> create_session(const SessionServices& services,
                                                       std::string_view user_id,
                                                       std::string_view hostname,
                                                       UtcTime started_at) {
  if (!services.outbox) return std::unexpected(std::string("Outbox enqueue error: not open"));
  SessionInfo info{platform::new_uuid_v4(), format_rfc3339_utc(started_at), std::string(hostname)};
  const nlohmann::json payload{{"id", info.session_id},
                               {"user_id", user_id},
                               {"computer_hostname", hostname},
                               {"ip_address", local_ipv4(services.workstation)},
                               {"started_at", info.started_at}};
  if (auto queued = services.outbox->enqueue("work_sessions", "INSERT", info.session_id,
                                             compact_json(payload), user_id);
      !queued) {
    return std::unexpected(queued.error());
  }
  services.log.write(LogLevel::Info, "session", "Created new session " + info.session_id);
  return info;
}

std::expected<void, std::string> close_session(const SessionServices& services,
                                               std::string_view session_id, UtcTime ended_at,
                                               const SessionTotals& totals) {
  if (!services.outbox) return std::unexpected(std::string("Outbox enqueue error: not open"));
  const auto ended_text = format_rfc3339_utc(ended_at);
  const nlohmann::json updates{{"ended_at", ended_text},
                               {"total_active_seconds", totals.active},
                               {"total_idle_seconds", totals.idle},
                               {"total_locked_seconds", totals.locked}};
  const auto owner = services.monitoring.context->user_id.get().value_or("");
  if (auto merged =
          services.outbox->merge_update("work_sessions", session_id, compact_json(updates), owner);
      !merged) {
    return std::unexpected(merged.error());
  }
  services.log.write(
      LogLevel::Info, "session",
      fmt::format("Closed session {} (ended_at={} active={}s idle={}s locked={}s)", session_id,
                  ended_text, totals.active, totals.idle, totals.locked));
  return {};
}

void close_orphan_sessions(const SessionServices& services, std::string_view access_token,
                           std::string_view user_id, std::string_view hostname) {
  auto client = HttpClient::create(services.backend);
  if (!client) {
    services.log.write(LogLevel::Error, "watchdog",
                       "Failed to query orphan sessions: " + client.error());
    return;
  }
  const auto path = fmt::format(
      "/rest/v1/work_sessions?user_id=eq.{}&computer_hostname=eq.{}&ended_at=is.null"
      "&select=id,started_at&order=started_at.asc",
      percent_encode(user_id), percent_encode(hostname));
  const HttpRequest request{HttpMethod::Get, backend_url(services.backend, path),
                            authenticated_headers(services.backend, access_token), std::nullopt};
  auto response = client->send(request);
  if (!response) {
    services.log.write(LogLevel::Error, "watchdog",
                       "Failed to query orphan sessions: " + response.error());
    return;
  }
  // A body that could not be read is logged as one that could not be parsed.
  auto orphans = decode_rows(*response);
  if (!orphans) {
    services.log.write(LogLevel::Error, "watchdog",
                       "Failed to parse orphan sessions: " + orphans.error().detail);
    return;
  }
  if (orphans->empty()) return;
  services.log.write(LogLevel::Info, "watchdog",
                     fmt::format("Found {} orphan session(s), closing with last-event timestamps + "
                                 "aggregates",
                                 orphans->size()));
  for (const auto& orphan : *orphans) {
    const auto id = text_member(orphan, "id");
    if (!id) continue;
    // Its own close, with the totals this workstation recorded, is on its way.
    if (auto closing = services.outbox ? services.outbox->has_queued_close(*id)
                                       : std::expected<bool, std::string>(false);
        !closing || *closing) {
      if (!closing) {
        services.log.write(LogLevel::Error, "watchdog",
                           fmt::format("Orphan session {} left open: {}", *id, closing.error()));
      }
      continue;
    }
    auto ended_at = orphan_end_time(services, *client, access_token, *id, orphan);
    auto found_totals = server_totals(services, *client, access_token, *id);
    if (!found_totals) {
      services.log.write(
          LogLevel::Error, "watchdog",
          fmt::format("Orphan session {} left open: its totals could not be read", *id));
      continue;
    }
    // What the crashed run recorded but could not deliver belongs to it too: its end and totals
    // include the rows still queued here, which arrive after the close.
    if (const auto queued_end = add_queued_seconds(services, *id, *found_totals)) {
      const auto backend_end = parse_rfc3339(ended_at);
      const auto parsed = parse_rfc3339(*queued_end);
      if (parsed && (!backend_end || parsed->instant > backend_end->instant))
        ended_at = *queued_end;
    }
    const auto& totals = *found_totals;
    services.log.write(
        LogLevel::Info, "watchdog",
        fmt::format("Closing orphan session {} ended_at={} active={}s idle={}s locked={}s", *id,
                    ended_at, totals.active, totals.idle, totals.locked));
    const nlohmann::json updates{{"ended_at", ended_at},
                                 {"total_active_seconds", totals.active},
                                 {"total_idle_seconds", totals.idle},
                                 {"total_locked_seconds", totals.locked}};
    const HttpRequest close{
        HttpMethod::Patch,
        backend_url(services.backend, "/rest/v1/work_sessions?id=eq." + percent_encode(*id)),
        authenticated_json_headers(services.backend, access_token), compact_json(updates)};
    const auto closed = client->send(close);
    if (!closed || closed->status < 200 || closed->status > 299) {
      services.log.write(LogLevel::Error, "watchdog",
                         fmt::format("Failed to close orphan session {}: {}", *id,
                                     closed ? fmt::format("HTTP {}: {}", closed->status,
                                                          excerpt(body_text_or_empty(*closed), 200))
                                            : closed.error()));
    }
  }
}

SessionTotals recorded_session_totals(const SessionServices& services,
                                      std::string_view access_token,
                                      const std::string& session_id) {
  ServerTotals recorded;
  if (auto client = HttpClient::create(services.backend)) {
    recorded = server_totals(services, *client, access_token, session_id).value_or(ServerTotals{});
  }
  (void)add_queued_seconds(services, session_id, recorded);
  const auto seconds = [](std::int64_t n) {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(n, 0));
  };
  const SessionTotals totals{seconds(recorded.active), seconds(recorded.idle),
                             seconds(recorded.locked)};
  services.log.write(LogLevel::Info, "session",
                     fmt::format("Taking up session {} with active={}s idle={}s locked={}s",
                                 session_id, totals.active, totals.idle, totals.locked));
  return totals;
}

}  // namespace corvane
