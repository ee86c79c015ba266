#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "pg_error_map.hpp"
#include "settings.hpp"

namespace gateway {

std::int64_t unix_now();

// The project key check that the hosted API gateway makes before any service sees a request:
// an `apikey` header (or query parameter) holding a token signed with the project's secret
// for the anon or service_role role.
std::expected<nlohmann::json, HttpError> check_api_key(const httplib::Request& request,
                                                       const Settings& settings);

// Who a REST request runs as: the bearer token's role and claims, or the project key's when
// there is no Authorization header.
struct RestIdentity {
  std::string role;
  std::string claims_text;
};

std::expected<RestIdentity, HttpError> rest_identity(const httplib::Request& request,
                                                     const Settings& settings);

// The bearer token of an Authorization header, or empty.
std::string bearer_token(const httplib::Request& request);

}  // namespace gateway
