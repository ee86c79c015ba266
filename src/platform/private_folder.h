#pragma once

#include <filesystem>

namespace corvane::platform {

// The agent's data folder holds the employee's own records and is theirs alone. Creates `folder`
// (and its parents) and leaves it, and every file in it, readable and writable by its owner only,
// also when an older build left them open to others. On Windows the user's local application
// data is private by its own access rules; the folder is only created.
void make_private_folder(const std::filesystem::path& folder);

// Creates `path` empty and private to its owner when it does not exist, so that a program that
// creates its own companion files with the same mode (SQLite's journal files) keeps them private
// too. An existing file is left as it is.
void create_private_file(const std::filesystem::path& path);

}  // namespace corvane::platform
