#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::platform {

struct UrlSchemeAndHost {
  std::string scheme;  // as written, e.g. "https"
  std::string host;    // IPv6 literals in brackets, e.g. "[::1]"
};

// The scheme and host of `url` exactly as this platform's HTTP client reads them (libcurl's URL
// parser on Linux, WinHttpCrackUrl on Windows), so that a check on them holds for the request that
// is sent. Nothing when the client would not take the URL.
std::optional<UrlSchemeAndHost> read_url_scheme_and_host(std::string_view url);

}  // namespace corvane::platform
