#include "shell/web_host/app_page.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace corvane::web_host {
namespace {

std::string lower_scheme(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos) return {};
  std::string scheme(uri.substr(0, colon));
  std::ranges::transform(scheme, scheme.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme;
}

}  // namespace

bool is_on_origin(std::string_view origin, std::string_view uri) {
  if (origin.empty() || !uri.starts_with(origin)) return false;
  const auto rest = uri.substr(origin.size());
  return rest.empty() || rest.front() == '/';
}

bool opens_externally(std::string_view uri) {
  static constexpr std::array<std::string_view, 3> allowed{"http", "https", "mailto"};
  const auto scheme = lower_scheme(uri);
  if (std::ranges::find(allowed, scheme) == allowed.end()) return false;
  // A web address must name a host.
  if (scheme != "mailto" && !uri.substr(scheme.size()).starts_with("://")) return false;
  return uri.size() > scheme.size() + 3;
}

}  // namespace corvane::web_host
