#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace corvane::platform {

// Opens `path` for appending (creating it), writes `data` with one write, closes it. Other
// openers may read, write or delete the file meanwhile. False on any failure.
bool append_to_file(const std::filesystem::path& path, std::string_view data);

std::optional<std::uintmax_t> file_size(const std::filesystem::path& path);

// Renames `from` to `to`, replacing `to` when it exists.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes to the standard error stream, ignoring failures.
void write_stderr(std::string_view data);

}  // namespace corvane::platform
