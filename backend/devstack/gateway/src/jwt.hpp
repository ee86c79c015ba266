#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace gateway {

enum class JwtFailure { Malformed, BadSignature, Expired };

struct JwtError {
  JwtFailure kind;
  std::string message;
};

// HS256 only: the stand-in signs and checks every token with its one shared secret.
std::string jwt_sign(const nlohmann::json& claims, std::string_view secret);

// Checks the signature and, when the token has one, its "exp" against now (Unix seconds).
std::expected<nlohmann::json, JwtError> jwt_verify(std::string_view token, std::string_view secret,
                                                   std::int64_t now);

}  // namespace gateway
