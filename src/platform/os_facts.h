#pragma once

#include <string>

namespace corvane::platform {

// The operating system's name and version as IT reads them in the fleet's status
// ("Windows 10.0.19045", "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64"); "unknown" when
// the system does not say.
std::string operating_system();

}  // namespace corvane::platform
