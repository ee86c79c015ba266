#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gateway {

std::string base64url_encode(std::string_view bytes);
// Accepts unpadded input only, as JWTs use; nullopt on any character outside the alphabet.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace gateway
