#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "backend/backend_config.h"
#include "platform/http_transport.h"
#include "util/stop_signal.h"

namespace corvane {

using platform::HttpHeaders;
using platform::HttpMethod;
using platform::HttpRequest;
using platform::HttpResponse;

struct HttpClientOptions {
  // Counted from the start of the connection until the whole body is read. None: no total limit
  // (the backend's connect and stall limits still apply).
  std::optional<std::chrono::milliseconds> total_timeout;
  // Ends a request in progress when a stop is requested (a bounded delivery, background work at
  // exit). None: the backend's own stop (see BackendConfig::cancel).
  const StopSignal* cancel = nullptr;
};

// A conversation with the backend over the configured transport: only the backend's kind of URL
// (https, or http on a loopback host), the backend's connect and stall limits. Not shared between
// threads; each command invocation or delivery builds its own.
class HttpClient {
 public:
  static std::expected<HttpClient, std::string> create(const BackendConfig& backend,
                                                       HttpClientOptions options = {});

  // The error is the transport failure's description: nothing was answered.
  std::expected<HttpResponse, std::string> send(const HttpRequest& request) const;

 private:
  explicit HttpClient(std::unique_ptr<platform::HttpSession> session)
      : session_(std::move(session)) {}
  std::unique_ptr<platform::HttpSession> session_;
};

// The text of a body (decoded by its charset, see decode_body_text), or "" when it could not be
// read.
std::string body_text_or_empty(const HttpResponse& response);

}  // namespace corvane
