#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// `text` without Unicode White_Space characters at either end, or nothing when `text` is not
// valid UTF-8.
std::optional<std::string> trim_unicode_white_space(std::string_view text);

}  // namespace corvane
