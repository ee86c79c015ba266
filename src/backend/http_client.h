#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

enum class HttpMethod { Get, Post, Patch };

// Sent in this order, after the client's own Host and Accept lines.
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
  std::string content_type;  // as the server sent it; empty when absent
};

struct HttpClientOptions {
  // Counted from the start of the connection until the whole body is read. None: no limit.
  std::optional<std::chrono::milliseconds> total_timeout;
};

// One libcurl easy handle: no user-agent, no redirects followed, http and https only (http for
// loopback hosts only), server certificates verified against the system's root set. Not shared
// between threads; each command invocation builds its own.
class HttpClient {
 public:
  static std::expected<HttpClient, std::string> create(HttpClientOptions options = {});

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // The error is the transport failure's description: nothing was answered.
  std::expected<HttpResponse, std::string> send(const HttpRequest& request) const;

 private:
  struct Handle;
  explicit HttpClient(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// The text of a body (decoded by its charset, see decode_body_text), or "" when it could not be
// read.
std::string body_text_or_empty(const HttpResponse& response);

}  // namespace corvane
