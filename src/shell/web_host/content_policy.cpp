#include "shell/web_host/content_policy.h"

#include <fmt/format.h>
#include <algorithm>

namespace corvane::web_host {
namespace {

std::string_view host_of(std::string_view origin) {
  const auto start = origin.find("://");
  if (start == std::string_view::npos) return {};
  auto host = origin.substr(start + 3);
  if (host.starts_with('[')) return {};  // IPv6 literal
  return host.substr(0, host.find_first_of(":/"));
}

bool is_ip_literal(std::string_view host) {
  return std::ranges::all_of(host, [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// "https://*.example.co" for "https://project.example.co": the project is one host of the
// service's domain. Loopback and short names have no such domain.
std::string service_domain_source(std::string_view origin) {
  if (!origin.starts_with("https://")) return {};
  const auto host = host_of(origin);
  if (host.empty() || is_ip_literal(host)) return {};
  const auto first_dot = host.find('.');
  if (first_dot == std::string_view::npos) return {};
  const auto parent = host.substr(first_dot + 1);
  if (parent.find('.') == std::string_view::npos) return {};
  return fmt::format("https://*.{}", parent);
}

}  // namespace

std::string content_security_policy(std::string_view backend_origin) {
  std::string connect = fmt::format("connect-src 'self' {}", backend_origin);
  if (const auto domain = service_domain_source(backend_origin); !domain.empty()) {
    connect += " " + domain;
  }
  return fmt::format(
      "default-src 'self'; {}; img-src 'self' data: blob: {}; style-src 'self' "
      "'unsafe-inline'; script-src 'self' 'unsafe-inline'",
      connect, backend_origin);
}

}  // namespace corvane::web_host
