#include "backend/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <mutex>

#include "backend/body_text.h"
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
  const char* content_type = nullptr;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &content_type);
  HttpResponse response{status, std::move(body), content_type != nullptr ? content_type : ""};
  if (code != CURLE_OK) {
    if (status == 0) return std::unexpected(describe(code, error));
    response.body = std::unexpected(describe(code, error));
  }
  return response;
}

std::string body_text_or_empty(const HttpResponse& response) {
  return response.body ? decode_body_text(*response.body, response.content_type) : std::string();
}

}  // namespace corvane
