#pragma once

#include <cstdint>
#include <string_view>

namespace corvane {

// CRC-32 as ZIP uses it (IEEE 802.3, reflected, initial and final XOR 0xFFFFFFFF); `crc` carries
// the value of the data before, so that data can be fed in pieces.
std::uint32_t crc32_update(std::uint32_t crc, std::string_view data);

}  // namespace corvane
