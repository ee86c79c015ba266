#include "jwt.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "base64url.hpp"
#include "json_text.hpp"

namespace gateway {
namespace {

std::string hmac_sha256(std::string_view key, std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), int(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &length);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

const std::string& encoded_header() {
  static const std::string header = base64url_encode(R"({"alg":"HS256","typ":"JWT"})");
  return header;
}

}  // namespace

std::string jwt_sign(const nlohmann::json& claims, std::string_view secret) {
  std::string signing_input = encoded_header() + "." + base64url_encode(claims.dump());
  const std::string signature = base64url_encode(hmac_sha256(secret, signing_input));
  return signing_input + "." + signature;
}

std::expected<nlohmann::json, JwtError> jwt_verify(std::string_view token, std::string_view secret,
                                                   std::int64_t now) {
  const auto first = token.find('.');
  const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return std::unexpected(JwtError{JwtFailure::Malformed, "Expected 3 parts in JWT; got 1"});
  }
  const auto header_text = base64url_decode(token.substr(0, first));
  const auto payload_text = base64url_decode(token.substr(first + 1, second - first - 1));
  const auto signature = base64url_decode(token.substr(second + 1));
  if (!header_text || !payload_text || !signature) {
    return std::unexpected(JwtError{JwtFailure::Malformed, "JWSError (CompactDecodeError)"});
  }
  const auto header = parse_json_text(*header_text).value_or(nlohmann::json());
  if (!header.is_object() || !header.contains("alg") || header["alg"] != "HS256") {
    return std::unexpected(JwtError{JwtFailure::Malformed, "JWSError JWSInvalidSignature"});
  }
  const std::string expected = hmac_sha256(secret, token.substr(0, second));
  if (expected.size() != signature->size() ||
      CRYPTO_memcmp(expected.data(), signature->data(), expected.size()) != 0) {
    return std::unexpected(JwtError{JwtFailure::BadSignature, "JWSError JWSInvalidSignature"});
  }
  auto claims = parse_json_text(*payload_text).value_or(nlohmann::json());
  if (!claims.is_object()) {
    return std::unexpected(JwtError{JwtFailure::Malformed, "JWSError (CompactDecodeError)"});
  }
  if (claims.contains("exp")) {
    const auto& exp = claims["exp"];
    if (!exp.is_number() || exp.get<double>() <= double(now)) {
      return std::unexpected(JwtError{JwtFailure::Expired, "JWT expired"});
    }
  }
  return claims;
}

}  // namespace gateway
