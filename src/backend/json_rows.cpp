#include "backend/json_rows.h"

#include <fmt/format.h>

#include "backend/body_text.h"
#include "backend/request_parts.h"

namespace corvane {

std::expected<nlohmann::json, RowsError> decode_rows(const HttpResponse& response) {
  if (!response.body) {
    return std::unexpected(RowsError{RowsFailure::Reading, response.body.error(), {}});
  }
  std::string text = decode_body_text(*response.body, response.content_type);
  auto json = decode_json(text);
  if (!json) {
    return std::unexpected(RowsError{RowsFailure::Decoding, json.error(), std::move(text)});
  }
  if (!json->is_array()) {
    return std::unexpected(RowsError{
        RowsFailure::Decoding, fmt::format("expected a JSON array, got {}", json->type_name()),
        std::move(text)});
  }
  return std::move(*json);
}

}  // namespace corvane
