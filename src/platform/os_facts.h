#pragma once

#include <string>

namespace corvane::platform {

// The operating system's name and version as IT reads them in the fleet's status
// ("Windows 10.0.19045", "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64"); "unknown" when
// the system does not say.
std::string operating_system();

// Where this workstation's requests find their proxy, as far as the system tells: "system" (the
// Windows proxy settings, WPAD/PAC included), "environment" (https_proxy or all_proxy set), or
// "none".
std::string system_proxy_source();

}  // namespace corvane::platform
