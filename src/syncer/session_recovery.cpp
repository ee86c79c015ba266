#include "syncer/session_recovery.h"

#include <fmt/format.h>

#include "backend/body_text.h"
#include "backend/http_client.h"
#include "backend/request_parts.h"
#include "backend/url_encoding.h"
#include "syncer/delivery.h"

namespace corvane {

std::expected<std::optional<OpenSession>, RecoveryError> find_open_session(
    const BackendConfig& backend, std::string_view access_token, std::string_view user_id,
    std::string_view hostname, const StopSignal* cancel) {
  const auto url = backend_url(
      backend, fmt::format("/rest/v1/work_sessions?user_id=eq.{}&computer_hostname=eq.{}"
                           "&ended_at=is.null&select=id,started_at,computer_hostname"
                           "&order=started_at.desc&limit=1",
                           percent_encode(user_id), percent_encode(hostname)));
  auto client = HttpClient::create(backend, {.total_timeout = std::nullopt, .cancel = cancel});
  const auto fail = [](std::string message, bool unreachable = false) {
    return std::unexpected(RecoveryError{std::move(message), unreachable});
  };
  if (!client) return fail("Recovery query error: " + client.error(), true);
  auto response = client->send(
      {HttpMethod::Get, url, authenticated_headers(backend, access_token), std::nullopt});
  if (!response) return fail("Recovery query error: " + response.error(), true);
  const long status = response->status;
  if (status < 200 || status > 299) {
    return fail(fmt::format("Recovery query HTTP {}", status), is_unreachable_status(status));
  }
  // A body cut off on the way is the connection's fault, like no response at all.
  if (!response->body) return fail("Recovery read error: " + response->body.error(), true);
  auto rows = decode_json(decode_body_text(*response->body, response->content_type));
  if (!rows) return fail("Recovery parse error: " + rows.error());
  if (!rows->is_array()) return fail("Recovery parse error: the answer is not a JSON array");
  if (rows->empty()) return std::nullopt;
  const auto& first = rows->front();
  if (!first.is_object()) return std::nullopt;
  const auto id = first.find("id");
  const auto started_at = first.find("started_at");
  if (id == first.end() || !id->is_string() || started_at == first.end() ||
      !started_at->is_string()) {
    return std::nullopt;
  }
  return OpenSession{id->get<std::string>(), started_at->get<std::string>()};
}

}  // namespace corvane
