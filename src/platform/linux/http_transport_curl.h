#pragma once

#include <memory>

#include "platform/http_transport.h"

namespace corvane::platform {

// libcurl: one easy handle per session, no user-agent, no redirects, http and https only, the
// system's CA bundle. Without policy: the environment's proxy, else none.
std::shared_ptr<const HttpTransport> curl_http_transport();

// The same through the proxy and with the company's CA file that machine policy names.
std::shared_ptr<const HttpTransport> curl_http_transport(const NetworkPolicy& policy);

}  // namespace corvane::platform
