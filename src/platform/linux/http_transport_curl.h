#pragma once

#include <memory>

#include "platform/http_transport.h"

namespace corvane::platform {

// libcurl: one easy handle per session, no user-agent, no redirects, http and https only, the
// system's CA bundle.
std::shared_ptr<const HttpTransport> curl_http_transport();

}  // namespace corvane::platform
