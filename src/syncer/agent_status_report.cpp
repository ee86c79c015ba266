#include "syncer/agent_status_report.h"

#include <fmt/format.h>

#include <cmath>

#include "backend/body_text.h"
#include "backend/http_client.h"
#include "backend/request_parts.h"
#include "backend/retry_after.h"
#include "util/time_format.h"

namespace corvane {
namespace {

nlohmann::json time_or_null(const std::optional<std::int64_t>& unix_time) {
  if (!unix_time) return nullptr;
  return format_rfc3339_utc(UtcTime{std::chrono::seconds{*unix_time}});
}

template <typename T>
nlohmann::json value_or_null(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

}  // namespace

nlohmann::json agent_status_payload(const AgentStatus& status) {
  return {{"user_id", status.user_id},
          {"computer_hostname", status.computer_hostname},
          {"agent_version", status.agent_version},
          {"os", status.os},
          {"queued_rows", status.queued_rows},
          {"oldest_queued_at", time_or_null(status.oldest_queued_at)},
          {"last_delivery_at", time_or_null(status.last_delivery_at)},
          {"backend_source", status.backend_source},
          {"proxy_source", status.proxy_source},
          {"call_detection", status.call_detection},
          {"clock_offset_seconds", value_or_null(status.clock_offset_seconds)},
          {"recording", status.recording}};
}

std::optional<std::int64_t> clock_offset_seconds(std::string_view date, UtcTime sent,
                                                 UtcTime received) {
  const auto backend = parse_http_date(date);
  if (!backend || received < sent) return std::nullopt;
  const UtcTime local = sent + (received - sent) / 2;
  const UtcTime remote = UtcTime{*backend} + std::chrono::milliseconds{500};
  const double seconds = std::chrono::duration<double>(local - remote).count();
  return static_cast<std::int64_t>(std::llround(seconds));
}

std::expected<void, std::string> AgentStatusReporter::send(AgentStatus status,
                                                           const StopSignal* cancel) {
  const TokenOutcome token = tokens_->get_valid_token(cancel);
  if (token.kind != TokenOutcomeKind::Token) {
    return std::unexpected(token.text.empty() ? std::string("nobody is signed in") : token.text);
  }
  if (!status.clock_offset_seconds) status.clock_offset_seconds = clock_offset_;
  auto client = HttpClient::create(backend_, {.total_timeout = std::nullopt, .cancel = cancel});
  if (!client) return std::unexpected(client.error());
  const HttpRequest request{
      HttpMethod::Post, backend_url(backend_, "/rest/v1/agent_status"),
      authenticated_json_headers(backend_, token.text, "resolution=merge-duplicates"),
      compact_json(agent_status_payload(status))};
  const UtcTime sent = clock_.now_utc();
  auto response = client->send(request);
  if (!response) return std::unexpected("Network error: " + response.error());
  if (auto offset = clock_offset_seconds(response->date, sent, clock_.now_utc())) {
    clock_offset_ = offset;
  }
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(
        fmt::format("HTTP {}: {}", response->status, excerpt(body_text_or_empty(*response), 200)));
  }
  return {};
}

}  // namespace corvane
