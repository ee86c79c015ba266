#pragma once

#include <cstddef>

namespace corvane::platform {

// Fills `buf` from the operating system's cryptographic generator. Aborts the process if the
// generator is unavailable: ids must never come from a weak source.
void fill_random(void* buf, std::size_t len);

}  // namespace corvane::platform
