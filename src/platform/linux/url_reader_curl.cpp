#include <curl/curl.h>

#include <memory>

#include "platform/url_reader.h"

namespace corvane::platform {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStringDeleter {
  void operator()(char* s) const { curl_free(s); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* raw = nullptr;
  if (curl_url_get(url, which, &raw, 0) != CURLUE_OK) return std::nullopt;
  const std::unique_ptr<char, CurlStringDeleter> text(raw);
  return std::string(text.get());
}

}  // namespace

std::optional<UrlSchemeAndHost> read_url_scheme_and_host(std::string_view url) {
  const std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return std::nullopt;
  const std::string text(url);
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = part(parsed.get(), CURLUPART_SCHEME);
  if (!scheme) return std::nullopt;
  // A URL without a host (file:///...) still has a scheme, which the caller refuses.
  auto host = part(parsed.get(), CURLUPART_HOST);
  return UrlSchemeAndHost{std::move(*scheme), host.value_or("")};
}

}  // namespace corvane::platform
