#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "backend/http_client.h"

namespace corvane {

// Why a response gave no rows.
enum class RowsFailure {
  Reading,   // the body could not be read whole
  Decoding,  // the body is not JSON, or JSON other than an array
};
struct RowsError {
  RowsFailure failure;
  // The reading failure, the JSON reader's description, or "expected a JSON array, got <type>".
  std::string detail;
  // The body text (decoded by its charset) when it was read, for the caller's excerpt.
  std::string body;
};

// The response's body decoded as a JSON array, whatever its status: a backend error object
// comes out as a decoding failure.
std::expected<nlohmann::json, RowsError> decode_rows(const HttpResponse& response);

}  // namespace corvane
