#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::platform {

// Small whole-file operations; errors are the system's own description ("No such file or
// directory").
std::expected<std::string, std::string> read_small_file(const std::filesystem::path& path);

// Replaces the content of `path` through a temporary file renamed over it, so that a failed
// write leaves the previous content as it was.
std::expected<void, std::string> write_small_file(const std::filesystem::path& path,
                                                  std::string_view data);

std::expected<void, std::string> remove_small_file(const std::filesystem::path& path);

// Creates the folder and its parents; failures are left for the following write to report.
void create_folders(const std::filesystem::path& folder);

// The system's temporary folder.
std::optional<std::filesystem::path> temp_folder();

}  // namespace corvane::platform
