#include "platform/network_route.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace corvane::platform {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

struct UrlParts {
  std::string_view scheme;  // empty when the text has none
  std::string_view userinfo;
  std::string_view host;  // IPv6 without its brackets
  std::string_view port;
  bool bracketed = false;
};

// scheme "://" [userinfo "@"] host [":" port] [path...]; nothing when the authority is malformed.
std::optional<UrlParts> split_url(std::string_view url) {
  UrlParts parts;
  std::string_view rest = url;
  if (const auto at = rest.find("://"); at != std::string_view::npos) {
    parts.scheme = rest.substr(0, at);
    rest.remove_prefix(at + 3);
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
    parts.userinfo = rest.substr(0, at);
    rest.remove_prefix(at + 1);
  }
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    parts.host = rest.substr(1, close - 1);
    parts.bracketed = true;
    rest.remove_prefix(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
    if (!rest.empty()) parts.port = rest.substr(1);
  } else {
    const auto colon = rest.find(':');
    parts.host = rest.substr(0, colon);
    if (colon != std::string_view::npos) parts.port = rest.substr(colon + 1);
  }
  return parts;
}

}  // namespace

std::string_view to_string(ProxySource source) {
  switch (source) {
    case ProxySource::Policy:
      return "policy";
    case ProxySource::System:
      return "system";
    case ProxySource::Environment:
      return "environment";
    case ProxySource::NoProxy:
      return "none";
  }
  return "none";
}

std::string describe(const NetworkRoute& route) {
  const std::string ca = route.ca_file ? *route.ca_file : std::string("none");
  if (!route.proxy) {
    return fmt::format("Network: direct connection (proxy source {}), company CA file {}",
                       to_string(route.source), ca);
  }
  return fmt::format("Network: proxy {} from {}, company CA file {}", *route.proxy,
                     to_string(route.source), ca);
}

std::string proxy_without_credentials(std::string_view proxy) {
  const auto parts = split_url(proxy);
  if (!parts || parts->userinfo.empty()) return std::string(proxy);
  const auto at = static_cast<std::size_t>(parts->userinfo.data() - proxy.data());
  std::string out(proxy.substr(0, at));
  out.append(proxy.substr(at + parts->userinfo.size() + 1));
  return out;
}

std::optional<std::string> proxy_url_problem(std::string_view proxy) {
  if (proxy.find_first_of(" \t\r\n") != std::string_view::npos) {
    return std::string("contains a space");
  }
  const auto parts = split_url(proxy);
  if (!parts) return std::string("is not a proxy URL (unbalanced brackets)");
  if (!parts->scheme.empty()) {
    const auto scheme = lower(parts->scheme);
    if (scheme != "http" && scheme != "https" && scheme != "socks5" && scheme != "socks5h") {
      return fmt::format("has the scheme \"{}\" (http, https, socks5 or socks5h)", scheme);
    }
  }
  if (parts->host.empty()) return std::string("has no host");
  if (!parts->port.empty() &&
      (parts->port.size() > 5 ||
       !std::ranges::all_of(parts->port, [](char c) { return c >= '0' && c <= '9'; }))) {
    return std::string("has a port that is not a number");
  }
  const auto tail = proxy.substr(static_cast<std::size_t>(parts->host.data() - proxy.data()) +
                                 parts->host.size());
  const auto path = tail.find('/');
  if (path != std::string_view::npos && tail.substr(path) != "/") {
    return std::string("has a path (a proxy is scheme, host and port)");
  }
  return std::nullopt;
}

bool bypassed(std::string_view url, std::string_view no_proxy) {
  const auto parts = split_url(url);
  if (!parts) return false;
  const auto host = lower(parts->host);
  std::size_t at = 0;
  while (at < no_proxy.size()) {
    const auto end = no_proxy.find_first_of(", ", at);
    auto entry = lower(no_proxy.substr(at, end == std::string_view::npos ? end : end - at));
    at = end == std::string_view::npos ? no_proxy.size() : end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry.starts_with('[') && entry.ends_with(']')) entry = entry.substr(1, entry.size() - 2);
    if (entry.starts_with('.')) entry.erase(0, 1);
    if (host == entry) return true;
    if (host.size() > entry.size() && host.ends_with(entry) &&
        host[host.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

std::optional<EnvironmentProxy> environment_proxy(
    std::string_view url, const std::function<std::optional<std::string>(const char*)>& getenv) {
  const auto set = [&](const char* name) -> std::optional<std::string> {
    auto value = getenv(name);
    if (value && value->empty()) return std::nullopt;
    return value;
  };
  const auto parts = split_url(url);
  if (!parts) return std::nullopt;
  const auto scheme = lower(parts->scheme);
  std::optional<std::string> proxy;
  if (scheme == "http") {
    // Never HTTP_PROXY: a CGI program's environment takes it from a request header.
    proxy = set("http_proxy");
  } else if (scheme == "https") {
    proxy = set("https_proxy");
    if (!proxy) proxy = set("HTTPS_PROXY");
  }
  if (!proxy) proxy = set("all_proxy");
  if (!proxy) proxy = set("ALL_PROXY");
  if (!proxy) return std::nullopt;
  auto no_proxy = set("no_proxy");
  if (!no_proxy) no_proxy = set("NO_PROXY");
  if (no_proxy && bypassed(url, *no_proxy)) return std::nullopt;
  return EnvironmentProxy{std::move(*proxy), no_proxy.value_or("")};
}

std::string proxy_refused(long status) {
  return fmt::format("{} (HTTP {})", kProxyRefused, status);
}

}  // namespace corvane::platform
