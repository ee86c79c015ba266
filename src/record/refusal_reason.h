#pragma once

#include <string>
#include <string_view>

namespace corvane {

// A plain French sentence for the employee from the syncer's record of a refused delivery
// ("HTTP 409: ...", "Network error: ...").
std::string refusal_reason(std::string_view last_error);

}  // namespace corvane
