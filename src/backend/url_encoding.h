#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Every byte other than ASCII letters, digits, "-", ".", "_" and "~" becomes "%XX" (upper-case
// hex). Used for every value placed in a query string, so that a value can never add a filter or
// another parameter.
std::string percent_encode(std::string_view value);

// True for "https://..." and for "http://" with a loopback host (localhost, 127.0.0.0/8, [::1]).
// Plain http anywhere else would send tokens and passwords in clear.
bool is_allowed_backend_url(std::string_view url);

}  // namespace corvane
