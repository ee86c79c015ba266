#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace corvane {

// Lower-cases ASCII letters only, whatever the process's locale: for protocol tokens (schemes,
// hosts, media types), never for people's text.
inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

}  // namespace corvane
