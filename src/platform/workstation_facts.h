#pragma once

#include <string>

#include "platform/workstation.h"

namespace corvane {

// The host name, or "unknown" when it cannot be read.
std::string read_hostname(const platform::Workstation& ws);

// The first IPv4 address of the first adapter (in adapter-list order) that carries a default
// route; "0.0.0.0" when there is none or the tables cannot be read.
std::string local_ipv4(const platform::Workstation& ws);

}  // namespace corvane
