#pragma once

#include <string>

namespace corvane::platform {

// A random version-4 UUID (RFC 4122), lower-case and hyphenated, from the system's
// cryptographic generator.
std::string new_uuid_v4();

}  // namespace corvane::platform
