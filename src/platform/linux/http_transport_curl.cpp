#include "platform/linux/http_transport_curl.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdlib>
#include <mutex>

#include "platform/linux/curl_network.h"

namespace corvane::platform {
namespace {

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

std::string describe(CURLcode code, const char* detail) {
  if (detail != nullptr && detail[0] != '\0') {
    return fmt::format("{}: {}", curl_easy_strerror(code), detail);
  }
  return curl_easy_strerror(code);
}

// Watches one transfer: a stall is a period without a byte moving either way. (libcurl's own
// low-speed limit averages over a 5-second window and fires seconds late.)
struct TransferWatch {
  std::chrono::milliseconds stall;
  const StopSignal* cancel;
  curl_off_t last_down = -1;
  curl_off_t last_up = -1;
  std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();
  bool stalled = false;
};

// libcurl calls this at least once a second during a transfer; non-zero aborts it.
int watch_transfer(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto& watch = *static_cast<TransferWatch*>(user);
  if (watch.cancel != nullptr && watch.cancel->requested()) return 1;
  const auto now = std::chrono::steady_clock::now();
  if (down != watch.last_down || up != watch.last_up) {
    watch.last_down = down;
    watch.last_up = up;
    watch.last_progress = now;
    return 0;
  }
  if (now - watch.last_progress >= watch.stall) {
    watch.stalled = true;
    return 1;
  }
  return 0;
}

// A verification failure names the certificate's issuer, so that IT can tell an inspecting proxy's
// or the company's own CA (a missing ca_file) from a real impostor.
std::string with_issuer(std::string reason, CURLcode code) {
  const auto issuer = take_refused_issuer();
  if (code != CURLE_PEER_FAILED_VERIFICATION || issuer.empty()) return reason;
  return fmt::format("{} (certificate issued by \"{}\", which this workstation does not trust)",
                     reason, issuer);
}

class CurlSession final : public HttpSession {
 public:
  CurlSession(CURL* curl, HttpLimits limits, const CurlNetwork& network)
      : curl_(curl), limits_(limits), network_(network) {}
  ~CurlSession() override { curl_easy_cleanup(curl_); }
  CurlSession(const CurlSession&) = delete;
  CurlSession& operator=(const CurlSession&) = delete;

  std::expected<HttpResponse, std::string> send(const HttpRequest& request) override {
    CURL* curl = curl_;
    curl_easy_reset(curl);
    char error[CURL_ERROR_SIZE] = {};
    std::string body;

    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    network_.apply(curl, request.url);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect.count()));
    TransferWatch watch{limits_.stall, limits_.cancel};
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, watch_transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &watch);
    if (limits_.total) {
      curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.total->count()));
    }

    switch (request.method) {
      case HttpMethod::Get:
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        break;
      case HttpMethod::Post:
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        break;
      case HttpMethod::Patch:
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PATCH");
        break;
    }
    if (request.method != HttpMethod::Get) {
      // libcurl reads the body from this pointer during perform: it must outlive the call.
      const char* data = request.body ? request.body->data() : "";
      const std::size_t size = request.body ? request.body->size() : 0;
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, data);
    }

    curl_slist* raw = nullptr;
    for (const auto& [name, value] : request.headers) {
      raw = curl_slist_append(raw, fmt::format("{}: {}", name, value).c_str());
    }
    // libcurl would otherwise add a form Content-Type to a body-less POST and an
    // "Expect: 100-continue" round trip before large bodies (signature images).
    if (!request.body) raw = curl_slist_append(raw, "Content-Type:");
    raw = curl_slist_append(raw, "Expect:");
    const std::unique_ptr<curl_slist, SlistDeleter> headers(raw);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());

    forget_refused_issuer();
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // The proxy answered for the server: nothing reached it, whatever the proxy's status.
    long tunnel = 0;
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &tunnel);
    if (tunnel >= 300) return std::unexpected(proxy_refused(tunnel));
    if (status == 407) return std::unexpected(proxy_refused(status));
    const char* content_type = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &content_type);
    HttpResponse response{status, std::move(body), content_type != nullptr ? content_type : ""};
    curl_header* retry_after = nullptr;
    if (curl_easy_header(curl, "Retry-After", 0, CURLH_HEADER, -1, &retry_after) == CURLHE_OK) {
      response.retry_after = retry_after->value;
    }
    curl_header* date = nullptr;
    if (curl_easy_header(curl, "Date", 0, CURLH_HEADER, -1, &date) == CURLHE_OK) {
      response.date = date->value;
    }
    if (code != CURLE_OK) {
      std::string reason = with_issuer(describe(code, error), code);
      if (watch.stalled) {
        reason =
            fmt::format("Operation too slow: nothing received for {} ms", limits_.stall.count());
      } else if (code == CURLE_ABORTED_BY_CALLBACK) {
        reason = "Request cancelled: the agent is stopping";
      }
      if (status == 0) return std::unexpected(std::move(reason));
      response.body = std::unexpected(std::move(reason));
    }
    return response;
  }

 private:
  CURL* curl_;
  HttpLimits limits_;
  const CurlNetwork& network_;
};

// Where libcurl finds the system's CA bundle by default.
std::string system_ca_bundle() {
  global_init_once();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return {};
  char* path = nullptr;
  curl_easy_getinfo(curl, CURLINFO_CAINFO, &path);
  std::string out = path != nullptr ? path : "";
  curl_easy_cleanup(curl);
  return out;
}

std::optional<std::string> process_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return value;
}

class CurlTransport final : public HttpTransport {
 public:
  explicit CurlTransport(const NetworkPolicy& policy)
      : network_(policy, process_environment, policy.ca_file ? system_ca_bundle() : std::string()) {
  }

  NetworkRoute route(std::string_view url) const override { return network_.route(url); }

  std::expected<std::unique_ptr<HttpSession>, std::string> open_session(
      const HttpLimits& limits) const override {
    global_init_once();
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return std::unexpected(std::string("could not create a libcurl handle"));
    return std::make_unique<CurlSession>(curl, limits, network_);
  }

 private:
  CurlNetwork network_;
};

}  // namespace

std::shared_ptr<const HttpTransport> curl_http_transport() {
  static const auto transport = std::make_shared<const CurlTransport>(NetworkPolicy{});
  return transport;
}

std::shared_ptr<const HttpTransport> curl_http_transport(const NetworkPolicy& policy) {
  return std::make_shared<const CurlTransport>(policy);
}

}  // namespace corvane::platform
