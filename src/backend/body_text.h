#pragma once

#include <string>
#include <string_view>

namespace corvane {

// A response body as text: decoded by the charset the Content-Type names (UTF-8 when it names
// none), undecodable bytes replaced by U+FFFD. Charsets other than UTF-8 and the Latin-1 family
// (read as windows-1252, as browsers do) are read as UTF-8.
std::string decode_body_text(std::string_view bytes, std::string_view content_type);

// The body as text: UTF-8 with undecodable bytes replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace corvane
