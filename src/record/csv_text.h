#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace corvane {

// One CSV record (RFC 4180, CRLF line end) of the members `columns` of `row`: text as it is, except
// that a text beginning with "=", "+", "-", "@", a tab or a carriage return gets a "'" before it so
// that no spreadsheet runs it as a formula; numbers and booleans as JSON writes them, objects and
// arrays as compact JSON, null and missing members as an empty field. Fields holding a comma, a
// quote or a line break are quoted.
std::string csv_record(const nlohmann::json& row, const std::vector<std::string>& columns);

// The header record of `columns`.
std::string csv_header(const std::vector<std::string>& columns);

}  // namespace corvane
