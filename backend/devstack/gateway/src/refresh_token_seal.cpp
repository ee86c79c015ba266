#include "refresh_token_seal.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace gateway {
namespace {

// Refresh tokens are 32 base64url characters; the pad is as long.
constexpr std::size_t kTokenLength = 32;

std::string pad_for(std::string_view rotated) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  constexpr std::string_view kPurpose = "corvane-devstack refresh-token successor";
  HMAC(EVP_sha256(), rotated.data(), int(rotated.size()),
       reinterpret_cast<const unsigned char*>(kPurpose.data()), kPurpose.size(), digest, &length);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace

std::string seal_successor(std::string_view rotated, std::string_view successor) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string pad = pad_for(rotated);
  std::string sealed;
  for (std::size_t i = 0; i < successor.size() && i < pad.size(); ++i) {
    const auto byte = static_cast<unsigned char>(successor[i] ^ pad[i]);
    sealed += kHex[byte >> 4];
    sealed += kHex[byte & 0xf];
  }
  return sealed;
}

std::optional<std::string> open_successor(std::string_view rotated, std::string_view sealed) {
  if (sealed.size() != 2 * kTokenLength) return std::nullopt;
  const std::string pad = pad_for(rotated);
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string successor;
  for (std::size_t i = 0; i < kTokenLength; ++i) {
    const int high = nibble(sealed[2 * i]), low = nibble(sealed[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    successor += char((high << 4 | low) ^ static_cast<unsigned char>(pad[i]));
  }
  return successor;
}

}  // namespace gateway
