#include "commands/record_commands.h"

#include <fmt/format.h>

#include "backend/agent_version.h"
#include "backend/request_parts.h"
#include "backend/url_encoding.h"
#include "commands/consent_commands.h"
#include "record/day_reader.h"
#include "record/export_data.h"
#include "record/queued_rows.h"
#include "record/refusal_reason.h"
#include "token_manager/usable_token.h"
#include "util/time_format.h"

namespace corvane {
namespace {

using ordered_json = nlohmann::ordered_json;

constexpr std::size_t kRefusedListed = 100;

ordered_json time_or_null(std::optional<std::int64_t> unix_seconds) {
  if (!unix_seconds) return nullptr;
  return format_rfc3339_utc(UtcTime{std::chrono::seconds{*unix_seconds}});
}

// After how many days the backend removes the minute-by-minute detail; none when it does not say
// (a project without daily totals, or a read that failed: the day is shown all the same).
std::optional<std::int64_t> detail_retention_days(const BackendConfig& backend,
                                                  const HttpClient& client,
                                                  std::string_view access_token) {
  const HttpRequest request{HttpMethod::Post,
                            backend_url(backend, "/rest/v1/rpc/detail_retention_days"),
                            authenticated_json_headers(backend, access_token), std::string("{}")};
  const auto response = client.send(request);
  if (!response || response->status != 200 || !response->body) return std::nullopt;
  const auto days = decode_json(*response->body);
  if (!days || !days->is_number_integer()) return std::nullopt;
  return days->get<std::int64_t>();
}

std::string text_of(const nlohmann::json& row, const char* name) {
  const auto it = row.find(name);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

CommandResult get_day_record(const RecordSources& sources, std::string_view date,
                             std::string_view access_token) {
  const auto parsed = parse_local_date(date);
  if (!parsed) return std::unexpected(fmt::format("Invalid date: {}", date));
  const LocalDay day = local_day(sources.clock, *parsed);
  DayRecordBuilder builder(day);

  std::optional<std::string> offline_reason;
  std::optional<std::int64_t> detail_days;
  if (access_token.empty()) {
    offline_reason = "Aucune connexion au serveur.";
  } else if (auto client = HttpClient::create(sources.backend); !client) {
    offline_reason = client.error();
  } else {
    const BackendReader reader{sources.backend, *client, std::string(access_token)};
    // A day read halfway is dropped whole: the queued rows alone say less but nothing wrong.
    DayRecordBuilder backend_day(day);
    if (auto read = read_backend_day(reader, day, backend_day); read) {
      builder = std::move(backend_day);
      detail_days = detail_retention_days(sources.backend, *client, access_token);
    } else {
      offline_reason = read.error();
    }
  }
  if (sources.outbox != nullptr) {
    if (auto queued = read_queued_day(*sources.outbox, sources.user_id, builder); !queued) {
      return std::unexpected(queued.error());
    }
  }
  ordered_json out = builder.build(offline_reason.has_value());
  out["offline_reason"] = offline_reason ? ordered_json(*offline_reason) : ordered_json(nullptr);
  out["detail_days"] = detail_days ? ordered_json(*detail_days) : ordered_json(nullptr);
  out["record_window_titles"] = sources.record_window_titles
                                    ? ordered_json(*sources.record_window_titles)
                                    : ordered_json(nullptr);
  return out;
}

CommandResult get_local_queue_state(const RecordSources& sources) {
  ordered_json out;
  std::int64_t waiting = 0;
  std::optional<std::int64_t> oldest;
  std::optional<std::int64_t> last_delivery;
  std::int64_t refused_count = 0;
  ordered_json refused = ordered_json::array();
  if (sources.outbox != nullptr) {
    auto read = for_each_queued(*sources.outbox, sources.user_id, [&](const QueuedRow& row) {
      ++waiting;
      if (!oldest || row.created_at < *oldest) oldest = row.created_at;
      if (row.sync_status != "failed") return std::expected<void, std::string>{};
      if (++refused_count > static_cast<std::int64_t>(kRefusedListed)) {
        return std::expected<void, std::string>{};
      }
      const std::string detail = row.last_error.value_or("");
      ordered_json item;
      item["kind"] = queued_kind(row);
      item["reason"] = refusal_reason(detail);
      item["detail"] = detail;
      item["attempts"] = row.sync_attempts;
      item["queued_at"] = time_or_null(row.created_at);
      item["given_up"] = row.sync_attempts >= OutboxStore::kMaxAttempts;
      refused.push_back(std::move(item));
      return std::expected<void, std::string>{};
    });
    if (!read) return std::unexpected(read.error());
    auto delivered = sources.outbox->last_delivery_at();
    if (!delivered) return std::unexpected(delivered.error());
    last_delivery = *delivered;
  }
  out["agent_version"] = agent_version();
  out["waiting"] = waiting;
  out["oldest_queued_at"] = time_or_null(oldest);
  out["last_delivery_at"] = time_or_null(last_delivery);
  out["refused"] = std::move(refused);
  out["refused_total"] = refused_count;
  return out;
}

CommandResult get_signed_policy(const RecordSources& sources, std::string_view access_token) {
  if (access_token.empty()) return nullptr;
  auto client = HttpClient::create(sources.backend);
  if (!client) return std::unexpected("Erreur réseau (consents) : " + client.error());
  const BackendReader reader{sources.backend, *client, std::string(access_token)};
  // Row-level security shows the employee their own consents alone.
  auto consents = read_page(reader, "consents",
                            "/rest/v1/monitoring_consents?revoked_at=is.null"
                            "&select=signed_at,policy_version_id&order=signed_at.desc&limit=1");
  if (!consents) return std::unexpected(consents.error());
  if (consents->empty()) return nullptr;
  auto policy = get_active_policy(sources.backend, access_token, "policy");
  if (!policy) return std::unexpected(policy.error());
  auto titles = read_page(reader, "policies",
                          "/rest/v1/monitoring_policies?document_type=eq.policy&select=title");
  if (!titles) return std::unexpected(titles.error());
  const std::string title = titles->empty() ? std::string() : text_of(titles->front(), "title");

  ordered_json out;
  out["version_number"] = (*policy)["version_number"];
  out["title"] = title.empty() ? std::string("Politique de suivi") : title;
  out["content"] = (*policy)["content"];
  out["signed_at"] = text_of(consents->front(), "signed_at");
  out["policy_version_id"] = (*policy)["id"];
  return out;
}

CommandResult export_my_data(const RecordSources& sources, EventSink& events,
                             ExportDestinations& destinations, std::string_view access_token,
                             std::string_view format, std::string_view path,
                             const StopSignal* cancel) {
  auto destination = destinations.take(path, format);
  if (!destination) return std::unexpected(destination.error());
  if (access_token.empty()) {
    return std::unexpected(std::string("Connectez-vous pour exporter vos données."));
  }
  // A year of records takes a while: a stop ends the read in progress and the export with it.
  auto client =
      HttpClient::create(sources.backend, {.total_timeout = std::nullopt, .cancel = cancel});
  if (!client) return std::unexpected("Erreur réseau : " + client.error());
  const BackendReader reader{sources.backend, *client, std::string(access_token)};
  const ExportSources export_sources{reader, sources.outbox, sources.clock, events};
  auto summary = write_export(
      export_sources, format == "zip" ? ExportFormat::Zip : ExportFormat::Json, *destination);
  if (!summary) return std::unexpected(summary.error());
  ordered_json out;
  out["path"] = std::string(path);
  out["rows"] = summary->rows;
  out["bytes"] = summary->bytes;
  return out;
}

void register_record_commands(CommandTable& table, const RecordServices& services) {
  const auto sources = [backend = &services.backend, clock = &services.clock,
                        outbox = &services.outbox, tokens = services.tokens,
                        titles = services.record_window_titles] {
    return RecordSources{*backend, *clock, outbox->get(), tokens->user_id(),
                         titles != nullptr ? std::optional<bool>(titles->load()) : std::nullopt};
  };
  // The page keeps the token it got at sign-in; the token manager's is refreshed and current.
  const auto token = [tokens = services.tokens](const CommandArgs& a) {
    return usable_token(*tokens, a["accessToken"]);
  };
  table.add({"get_day_record",
             {"date", "accessToken?"},
             RunMode::Async,
             [sources, token](const CommandArgs& a) {
               return get_day_record(sources(), a["date"], token(a));
             }});
  table.add({"get_local_queue_state", {}, RunMode::Async, [sources](const CommandArgs&) {
               return get_local_queue_state(sources());
             }});
  table.add(
      {"get_signed_policy",
       {"accessToken?"},
       RunMode::Async,
       [sources, token](const CommandArgs& a) { return get_signed_policy(sources(), token(a)); }});
  table.add({"export_my_data",
             {"accessToken", "format", "path"},
             RunMode::Async,
             [sources, token, destinations = &services.destinations,
              events = &services.events](const CommandArgs& a) {
               return export_my_data(sources(), *events, *destinations, token(a), a["format"],
                                     a["path"], a.cancel());
             }});
}

}  // namespace corvane
