#include "backend/http_client.h"

#include <fmt/format.h>

#include "backend/body_text.h"
#include "backend/url_encoding.h"

namespace corvane {

std::expected<HttpClient, std::string> HttpClient::create(const BackendConfig& backend,
                                                          HttpClientOptions options) {
  if (!backend.transport) return std::unexpected(std::string("no HTTP transport configured"));
  auto session = backend.transport->open_session(
      {.total = options.total_timeout,
       .connect = backend.connect_timeout,
       .stall = backend.stall_timeout,
       .cancel = options.cancel != nullptr ? options.cancel : backend.cancel});
  if (!session) return std::unexpected(session.error());
  return HttpClient(std::move(*session));
}

std::expected<HttpResponse, std::string> HttpClient::send(const HttpRequest& request) const {
  if (!is_allowed_backend_url(request.url)) {
    return std::unexpected(fmt::format(
        "refused URL {}: https is required (plain http only for loopback hosts)", request.url));
  }
  return session_->send(request);
}

std::string body_text_or_empty(const HttpResponse& response) {
  return response.body ? decode_body_text(*response.body, response.content_type) : std::string();
}

}  // namespace corvane
