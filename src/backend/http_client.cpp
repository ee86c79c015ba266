#include "backend/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <mutex>

#include "backend/url_encoding.h"

namespace corvane {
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

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    const unsigned char min = i == 1 ? lo : 0x80;
    const unsigned char max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return 0;
  }
  return len;
}

}  // namespace

struct HttpClient::Handle {
  CURL* curl = nullptr;
  HttpClientOptions options;
  ~Handle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

HttpClient::HttpClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

std::expected<HttpClient, std::string> HttpClient::create(HttpClientOptions options) {
  global_init_once();
  auto handle = std::make_unique<Handle>();
  handle->curl = curl_easy_init();
  if (handle->curl == nullptr)
    return std::unexpected(std::string("could not create a libcurl handle"));
  handle->options = options;
  return HttpClient(std::move(handle));
}

std::expected<HttpResponse, std::string> HttpClient::send(const HttpRequest& request) const {
  if (!is_allowed_backend_url(request.url)) {
    return std::unexpected(fmt::format(
        "refused URL {}: https is required (plain http only for loopback hosts)", request.url));
  }
  CURL* curl = handle_->curl;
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
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  if (handle_->options.total_timeout) {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(handle_->options.total_timeout->count()));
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

  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK) {
    if (status == 0) return std::unexpected(describe(code, error));
    return HttpResponse{status, std::unexpected(describe(code, error))};
  }
  return HttpResponse{status, std::move(body)};
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const std::size_t len = utf8_sequence_length(bytes);
    if (len == 0) {
      out.append("\xEF\xBF\xBD");
      bytes.remove_prefix(1);
    } else {
      out.append(bytes.substr(0, len));
      bytes.remove_prefix(len);
    }
  }
  return out;
}

std::string body_text_or_empty(const HttpResponse& response) {
  return response.body ? utf8_lossy(*response.body) : std::string();
}

}  // namespace corvane
