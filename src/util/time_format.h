#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/clock.h"

namespace corvane {

// "2025-03-04T08:15:30.1234567+00:00" style: UTC, offset written "+00:00", and the fewest of 0, 3,
// 6 or 9 fraction digits that show every non-zero digit.
std::string format_rfc3339_utc(UtcTime t);

// "%Y-%m-%dT%H:%M:%SZ": whole seconds, literal Z.
std::string format_utc_bound(UtcTime t);

// "%H:%M:%S" in UTC.
std::string format_utc_clock(UtcTime t);

// An RFC 3339 instant as read from the backend, with its own offset kept so that it can be written
// back in the same offset.
struct Rfc3339Time {
  UtcTime instant;
  std::chrono::minutes offset{0};
};

// Accepts date, "T", "t" or a space, time, an optional fraction (any number of digits, nanosecond
// precision kept) and "Z", "z" or "+HH:MM"/"-HH:MM".
std::optional<Rfc3339Time> parse_rfc3339(std::string_view text);

// Writes `t` in its own offset ("+02:00", or "+00:00" for UTC), fraction as in format_rfc3339_utc.
std::string format_rfc3339(const Rfc3339Time& t);

}  // namespace corvane
