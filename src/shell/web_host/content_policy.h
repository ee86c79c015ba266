#pragma once

#include <string>
#include <string_view>

namespace corvane::web_host {

// The page's Content-Security-Policy header for a backend origin ("https://host[:port]"): the page
// reaches its own assets, the backend's origin and https hosts under the backend's own domain.
std::string content_security_policy(std::string_view backend_origin);

}  // namespace corvane::web_host
