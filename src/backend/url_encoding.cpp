#include "backend/url_encoding.h"

#include <algorithm>

#include "platform/url_reader.h"
#include "util/ascii.h"

namespace corvane {
namespace {

// ASCII ranges spelled out: the <cctype> functions follow the process's locale, and under an
// 8-bit locale (which a GUI toolkit may set) they call bytes >= 0x80 letters.
bool is_ascii_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_ascii_digit(c) || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

bool is_loopback_host(std::string_view host) {
  const std::string h = ascii_lower(host);
  if (h == "localhost" || h == "[::1]" || h == "::1") return true;
  // 127.0.0.0/8 in dotted-quad form only: the HTTP client would read other spellings differently.
  if (!h.starts_with("127.")) return false;
  int parts = 0;
  std::size_t start = 0;
  while (start <= h.size()) {
    const auto dot = h.find('.', start);
    const auto part = h.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (part.empty() || part.size() > 3 || !std::ranges::all_of(part, is_ascii_digit) ||
        std::stoi(part) > 255) {
      return false;
    }
    ++parts;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

}  // namespace

std::string percent_encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

bool is_allowed_backend_url(std::string_view url) {
  const auto parsed = platform::read_url_scheme_and_host(url);
  if (!parsed) return false;
  const std::string scheme = ascii_lower(parsed->scheme);
  if (scheme == "https") return true;
  if (scheme != "http") return false;
  return is_loopback_host(parsed->host);
}

}  // namespace corvane
