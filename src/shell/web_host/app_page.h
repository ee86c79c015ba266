#pragma once

#include <string_view>

namespace corvane::web_host {

// Whether an address belongs to the page served under `origin` ("corvane://app",
// "https://corvane.localhost"): the origin itself or a path under it. Only that page may use the
// command channel.
bool is_on_origin(std::string_view origin, std::string_view uri);

// Whether a link the page opens in a new window may go to the system's default handler: http,
// https (both naming a host) and mailto, nothing else.
bool opens_externally(std::string_view uri);

}  // namespace corvane::web_host
