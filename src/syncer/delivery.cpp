#include "syncer/delivery.h"

#include <fmt/format.h>

#include "backend/request_parts.h"

namespace corvane {

bool is_unreachable_status(long status) {
  return status == 408 || status == 429 || status == 502 || status == 503 || status == 504;
}

std::optional<HttpRequest> delivery_request(const BackendConfig& backend, const OutboxRow& row,
                                            std::string_view access_token) {
  if (row.operation == "INSERT") {
    return HttpRequest{
        HttpMethod::Post, backend_url(backend, "/rest/v1/" + row.table_name),
        authenticated_json_headers(backend, access_token, "resolution=merge-duplicates"),
        row.payload};
  }
  if (row.operation == "UPDATE") {
    return HttpRequest{
        HttpMethod::Patch,
        backend_url(backend, "/rest/v1/" + row.table_name + "?id=eq." + row.target_id),
        authenticated_json_headers(backend, access_token), row.payload};
  }
  return std::nullopt;
}

std::expected<HttpClient, std::string> delivery_client(const BackendConfig& backend,
                                                       std::stop_token cancel) {
  return HttpClient::create(backend, {.total_timeout = std::nullopt, .cancel = std::move(cancel)});
}

DeliveryOutcome deliver_row(const HttpClient& client, const BackendConfig& backend,
                            const OutboxRow& row, std::string_view access_token) {
  auto request = delivery_request(backend, row, access_token);
  if (!request) return {DeliveryKind::Failed, "Unknown operation: " + row.operation};
  auto response = client.send(*request);
  if (!response) return {DeliveryKind::Unreachable, "Network error: " + response.error()};

  const long status = response->status;
  if (status >= 200 && status <= 299) return {DeliveryKind::Delivered, {}};
  auto message = fmt::format("HTTP {}: {}", status,
                             excerpt(body_text_or_empty(*response), kDeliveryExcerptChars));
  if (status == 401 || status == 403) return {DeliveryKind::AuthRejected, std::move(message)};
  if (status == 409) return {DeliveryKind::Conflict, std::move(message)};
  if (is_unreachable_status(status)) return {DeliveryKind::Unreachable, std::move(message)};
  return {DeliveryKind::Failed, std::move(message)};
}

}  // namespace corvane
