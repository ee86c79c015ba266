#include "platform/call_programs.h"

#include <algorithm>
#include <cctype>

namespace corvane::platform {

std::string program_key(std::string_view program) {
  const auto folder_end = program.find_last_of("/\\");
  if (folder_end != std::string_view::npos) program.remove_prefix(folder_end + 1);
  std::string key(program);
  std::ranges::transform(key, key.begin(), [](unsigned char c) {
    return c < 0x80 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c);
  });
  if (key.ends_with(".exe")) key.resize(key.size() - 4);
  return key;
}

bool counts_as_call(const CallPolicy& policy, std::string_view program) {
  const std::string key = program_key(program);
  if (std::ranges::find(kAlwaysOnAudioFilters, key) != std::end(kAlwaysOnAudioFilters)) {
    return false;
  }
  return std::ranges::none_of(policy.ignored_programs, [&](const std::string& ignored) {
    return !key.empty() && program_key(ignored) == key;
  });
}

}  // namespace corvane::platform
