#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/network_route.h"
#include "util/stop_signal.h"

namespace corvane::platform {

enum class HttpMethod { Get, Post, Patch };

// Sent in this order, after the transport's own Host and Accept lines.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  HttpHeaders headers;
  // Absent: no body (a POST is then sent with an empty one and no Content-Type).
  std::optional<std::string> body;
};

// A response whose status line arrived. The body is the raw bytes, or the description of why it
// could not be read whole (connection lost, time limit reached while reading).
struct HttpResponse {
  long status = 0;
  std::expected<std::string, std::string> body;
  std::string content_type;   // as the server sent it; empty when absent
  std::string retry_after{};  // the Retry-After header as sent; empty when absent
  std::string date{};         // the Date header as sent; empty when absent
};

struct HttpLimits {
  // From the start of the connection until the whole body is read. None: no total limit.
  std::optional<std::chrono::milliseconds> total;
  // Until the connection (and TLS) is established.
  std::chrono::milliseconds connect{10'000};
  // A request during which no byte moves for this long ends as a transport failure.
  std::chrono::milliseconds stall{60'000};
  // A stop requested here ends the request in progress as a transport failure (agent exit), and
  // fails every later one at once. It outlives the session. None: requests are never cancelled.
  const StopSignal* cancel = nullptr;
};

// One conversation with servers: requests in turn, reusing connections between them. Not shared
// between threads.
class HttpSession {
 public:
  virtual ~HttpSession() = default;
  // The error describes a transport failure: nothing was answered. No redirect is followed. A
  // proxy that answers in the server's stead (407, or a refused tunnel) is such a failure too,
  // described by proxy_refused().
  virtual std::expected<HttpResponse, std::string> send(const HttpRequest& request) = 0;
};

// The system's HTTP client (libcurl on Linux, WinHTTP on Windows): http and https only, server
// certificates checked against the system's root set (and the company's CA file of machine
// policy), through the proxy that policy, the system or the environment names. Safe to share
// between threads.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  virtual std::expected<std::unique_ptr<HttpSession>, std::string> open_session(
      const HttpLimits& limits) const = 0;
  // How a request to `url` leaves the workstation (a stand-in's: directly).
  virtual NetworkRoute route(std::string_view /*url*/) const { return {}; }
};

}  // namespace corvane::platform
