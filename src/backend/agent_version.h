#pragma once

#include <string_view>

namespace corvane {

// This build's version, as the package and the installer name it.
std::string_view agent_version();

}  // namespace corvane
