#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "util/clock.h"

namespace corvane {

inline constexpr std::chrono::seconds kLongestRetryAfter = std::chrono::days{3650};

// How long a Retry-After header asks the client to wait, read at `now`: delay-seconds ("120") or
// an HTTP date ("Wed, 21 Oct 2026 07:28:00 GMT", also the obsolete RFC 850 and asctime forms). A
// date already past asks for no wait, and a wait longer than kLongestRetryAfter is that long (so
// that adding it to a time point never overflows). Nothing for an absent or unreadable header.
// An HTTP date (the three forms above) in whole seconds; nothing when it cannot be read.
std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text);

std::optional<std::chrono::seconds> parse_retry_after(std::string_view header, UtcTime now);

}  // namespace corvane
