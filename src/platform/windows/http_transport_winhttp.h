#pragma once

#include <memory>

#include "platform/http_transport.h"

namespace corvane::platform {

// WinHTTP in synchronous mode, one WinHTTP session per HttpSession.
std::shared_ptr<const HttpTransport> winhttp_transport();

}  // namespace corvane::platform
