#include "syncer/session_owner.h"

#include <fmt/format.h>

#include "backend/body_text.h"
#include "backend/request_parts.h"
#include "backend/url_encoding.h"
#include "syncer/delivery.h"

namespace corvane {

std::expected<std::optional<std::string>, RecoveryError> read_session_owner(
    const BackendConfig& backend, const HttpClient& client, std::string_view access_token,
    std::string_view session_id) {
  const auto fail = [](std::string message, bool unreachable) {
    return std::unexpected(RecoveryError{std::move(message), unreachable});
  };
  const auto url =
      backend_url(backend, fmt::format("/rest/v1/work_sessions?id=eq.{}&select=id,user_id&limit=1",
                                       percent_encode(session_id)));
  auto response =
      client.send({HttpMethod::Get, url, authenticated_headers(backend, access_token), {}});
  if (!response) return fail("Owner query error: " + response.error(), true);
  const long status = response->status;
  if (status < 200 || status > 299) {
    return fail(fmt::format("Owner query HTTP {}", status), is_unreachable_status(status));
  }
  if (!response->body) return fail("Owner read error: " + response->body.error(), true);
  auto rows = decode_json(decode_body_text(*response->body, response->content_type));
  if (!rows || !rows->is_array()) {
    return fail("Owner parse error: " + (rows ? std::string("not a JSON array") : rows.error()),
                false);
  }
  if (rows->empty() || !rows->front().is_object()) return std::nullopt;
  const auto user = rows->front().find("user_id");
  if (user == rows->front().end() || !user->is_string()) return std::nullopt;
  return user->get<std::string>();
}

}  // namespace corvane
