#include "monitoring/privacy_choices.h"

#include <fmt/format.h>

#include "backend/http_client.h"
#include "backend/request_parts.h"

namespace corvane {

std::expected<std::optional<bool>, std::string> read_record_window_titles(
    const BackendConfig& backend, std::string_view access_token) {
  auto client = HttpClient::create(backend);
  if (!client) return std::unexpected(client.error());
  const HttpRequest request{
      HttpMethod::Get,
      backend_url(backend, "/rest/v1/privacy_settings?select=record_window_titles&limit=1"),
      authenticated_headers(backend, access_token), std::nullopt};
  auto response = client->send(request);
  if (!response) return std::unexpected(response.error());
  // PostgREST answers 404 for a table it does not know.
  if (response->status == 404) return std::optional<bool>();
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(
        fmt::format("HTTP {}: {}", response->status, excerpt(body_text_or_empty(*response), 200)));
  }
  if (!response->body) return std::unexpected(response->body.error());
  auto rows = decode_json(*response->body);
  if (!rows) return std::unexpected(rows.error());
  if (!rows->is_array()) return std::unexpected(std::string("expected an array of rows"));
  if (rows->empty()) return std::optional<bool>();
  const auto& row = rows->front();
  const auto value = row.is_object() ? row.find("record_window_titles") : row.end();
  if (!row.is_object() || value == row.end() || !value->is_boolean()) {
    return std::unexpected(std::string("record_window_titles is not a boolean"));
  }
  return std::optional<bool>(value->get<bool>());
}

}  // namespace corvane
