#pragma once

#include <memory>

#include "platform/http_transport.h"

namespace corvane::platform {

// WinHTTP in synchronous mode, one WinHTTP session per HttpSession, through the system's proxy.
std::shared_ptr<const HttpTransport> winhttp_transport();

// The same through the proxy that machine policy names (see winhttp_network.h).
std::shared_ptr<const HttpTransport> winhttp_transport(const NetworkPolicy& policy);

}  // namespace corvane::platform
