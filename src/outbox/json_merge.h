#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Merges a JSON object of updates into a stored JSON payload: members of `updates` replace or
// join those of `stored`. When either text is not JSON the updates text wins as it is; when both
// are JSON but not both objects the stored value is kept. Output is compact with members in
// ascending byte order of their names.
std::string merge_json_payload(std::string_view stored, std::string_view updates);

}  // namespace corvane
