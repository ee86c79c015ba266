#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "backend/backend_config.h"
#include "backend/http_client.h"

namespace corvane {

// Header profile A: anonymous JSON (the token grants).
HttpHeaders anonymous_json_headers(const BackendConfig& config);
// Header profile B: authenticated (every GET, the body-less logout POST).
HttpHeaders authenticated_headers(const BackendConfig& config, std::string_view access_token);
// Header profile C: authenticated JSON, with `Prefer` when the request names one.
HttpHeaders authenticated_json_headers(const BackendConfig& config, std::string_view access_token,
                                       std::optional<std::string_view> prefer = std::nullopt);

// Compact JSON; object members come out in ascending byte order of their names.
std::string compact_json(const nlohmann::json& value);

// Decodes JSON text; the error is the reader's description.
std::expected<nlohmann::json, std::string> decode_json(std::string_view text);

// The first `n` characters (Unicode scalar values) of `text`, followed by "…" when more remain.
std::string excerpt(std::string_view text, std::size_t n);

// "error_code" of a JSON object body, else its "error", when that member holds text.
std::optional<std::string> auth_error_code(std::string_view body);

// Some("code") with inner quotes and backslashes escaped, or None.
std::string debug_notation(const std::optional<std::string>& code);

}  // namespace corvane
