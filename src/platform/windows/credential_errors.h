#pragma once

#include <windows.h>

#include <string>

namespace corvane::platform {

// How the credential store's refusals are named in error texts: "Windows ERROR_NOT_FOUND" for the
// codes the store is known to answer, "Windows error code {n}" for any other.
std::string credential_error_name(DWORD code);

}  // namespace corvane::platform
