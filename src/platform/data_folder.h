#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace corvane::platform {

// The user's local (never roaming) application-data folder joined with `app_id`
// (Linux: $XDG_DATA_HOME, else ~/.local/share). Nothing when it cannot be resolved.
std::optional<std::filesystem::path> app_data_folder(std::string_view app_id);

}  // namespace corvane::platform
