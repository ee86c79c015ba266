#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "pg_pool.hpp"

namespace gateway {

struct HttpError {
  int status;
  nlohmann::json body;
};

// The status and error object PostgREST answers for a database error. A refusal by privileges
// or row-level security is 401 for the anonymous role and 403 for everyone else.
HttpError postgrest_error_for(const PgError& error, const std::string& role);

// A PostgREST error object of the gateway's own (request parsing, schema cache lookups).
HttpError postgrest_error(int status, const std::string& code, const std::string& message,
                          const nlohmann::json& details = nullptr,
                          const nlohmann::json& hint = nullptr);

}  // namespace gateway
