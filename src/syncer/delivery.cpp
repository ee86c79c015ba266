#include "syncer/delivery.h"

#include <fmt/format.h>

#include "backend/body_text.h"
#include "backend/request_parts.h"
#include "backend/url_encoding.h"

namespace corvane {

bool is_unreachable_status(long status) {
  return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

namespace {

// An update the backend answered with no changed row did not reach its target: the row does not
// exist or the signed-in user may not see it.
bool changed_no_row(const HttpResponse& response) {
  if (!response.body) return false;
  auto rows = decode_json(decode_body_text(*response.body, response.content_type));
  return rows && rows->is_array() && rows->empty();
}

}  // namespace

std::optional<HttpRequest> delivery_request(const BackendConfig& backend, const OutboxRow& row,
                                            std::string_view access_token) {
  if (row.operation == "INSERT") {
    return HttpRequest{
        HttpMethod::Post, backend_url(backend, "/rest/v1/" + row.table_name),
        authenticated_json_headers(backend, access_token, "resolution=merge-duplicates"),
        row.payload};
  }
  if (row.operation == "UPDATE") {
    return HttpRequest{HttpMethod::Patch,
                       backend_url(backend, "/rest/v1/" + row.table_name + "?id=eq." +
                                                percent_encode(row.target_id) + "&select=id"),
                       authenticated_json_headers(backend, access_token, "return=representation"),
                       row.payload};
  }
  return std::nullopt;
}

std::expected<HttpClient, std::string> delivery_client(const BackendConfig& backend,
                                                       const StopSignal* cancel) {
  return HttpClient::create(backend, {.total_timeout = std::nullopt, .cancel = cancel});
}

namespace {

DeliveryOutcome classify(const std::expected<HttpResponse, std::string>& response,
                         bool expects_changed_row) {
  if (!response) return {DeliveryKind::Unreachable, "Network error: " + response.error(), 0};

  const long status = response->status;
  if (status >= 200 && status <= 299) {
    if (expects_changed_row && changed_no_row(*response)) {
      return {DeliveryKind::Failed,
              fmt::format("HTTP {}: the update matched no row (missing or not visible to the "
                          "signed-in user)",
                          status),
              status};
    }
    return {DeliveryKind::Delivered, {}, status};
  }
  auto message = fmt::format("HTTP {}: {}", status,
                             excerpt(body_text_or_empty(*response), kDeliveryExcerptChars));
  if (status == 401 || status == 403) {
    return {DeliveryKind::AuthRejected, std::move(message), status};
  }
  if (status == 409) return {DeliveryKind::Conflict, std::move(message), status};
  if (is_unreachable_status(status)) {
    return {DeliveryKind::Unreachable, std::move(message), status, response->retry_after};
  }
  return {DeliveryKind::Failed, std::move(message), status};
}

}  // namespace

DeliveryOutcome deliver_row(const HttpClient& client, const BackendConfig& backend,
                            const OutboxRow& row, std::string_view access_token) {
  auto request = delivery_request(backend, row, access_token);
  if (!request) return {DeliveryKind::Failed, "Unknown operation: " + row.operation};
  return classify(client.send(*request), row.operation == "UPDATE");
}

HttpRequest batch_request(const BackendConfig& backend, std::span<const OutboxRow> rows,
                          std::string_view access_token) {
  std::string body = "[";
  for (const OutboxRow& row : rows) {
    if (body.size() > 1) body += ',';
    body += row.payload;
  }
  body += ']';
  return HttpRequest{
      HttpMethod::Post, backend_url(backend, "/rest/v1/" + rows.front().table_name),
      authenticated_json_headers(backend, access_token, "resolution=merge-duplicates"),
      std::move(body)};
}

DeliveryOutcome deliver_batch(const HttpClient& client, const BackendConfig& backend,
                              std::span<const OutboxRow> rows, std::string_view access_token) {
  return classify(client.send(batch_request(backend, rows, access_token)), false);
}

}  // namespace corvane
