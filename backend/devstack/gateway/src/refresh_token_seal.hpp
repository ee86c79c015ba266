#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gateway {

// The successor of a rotated refresh token, sealed with a key derived from the rotated token:
// stored with the rotated token's row, it can be opened only by someone presenting that token.
std::string seal_successor(std::string_view rotated, std::string_view successor);
std::optional<std::string> open_successor(std::string_view rotated, std::string_view sealed);

}  // namespace gateway
