#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace corvane::testing {

struct ProcessResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs corvane-headless with `input` on its standard input, XDG_DATA_HOME set to `data_home` and
// the extra "NAME=value" variables of `env`, waits for it to exit and returns what it printed.
ProcessResult run_headless(const std::filesystem::path& data_home, const std::string& input,
                           const std::vector<std::string>& args = {},
                           const std::vector<std::string>& env = {});

// The agent's data folder under `data_home`.
std::filesystem::path agent_data_folder(const std::filesystem::path& data_home);

}  // namespace corvane::testing
