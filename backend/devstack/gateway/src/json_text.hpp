#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace gateway {

// Deepest nesting of arrays and objects accepted in a request body. Every body the agent or the
// client libraries send is two or three levels deep; the limit keeps the recursive parts of the
// JSON library (serialising, comparing) far from the stack's end.
constexpr int kMaxJsonDepth = 32;

// The body as JSON, or nothing when it is not JSON or nests deeper than kMaxJsonDepth.
std::optional<nlohmann::json> parse_json_text(std::string_view text);

// Compact JSON text. Strings that are not valid UTF-8 (a path or parameter of a request may hold
// any bytes) have the offending bytes replaced by U+FFFD instead of failing.
std::string json_text(const nlohmann::json& value);

}  // namespace gateway
