#include "platform/linux/machine_settings_linux.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "platform/small_files.h"

namespace corvane::platform {

std::expected<MachineSettingValues, std::string> LinuxMachineSettings::policy() const {
  struct stat info {};
  if (::stat(policy_file_.c_str(), &info) != 0 && errno == ENOENT) return MachineSettingValues{};
  auto text = read_small_file(policy_file_);
  if (!text) return std::unexpected(policy_file_.string() + ": " + text.error());
  // The package ships the file empty: nothing set yet.
  if (text->find_first_not_of(" \t\r\n") == std::string::npos) return MachineSettingValues{};
  auto values = parse_policy_json(*text);
  if (!values) return std::unexpected(policy_file_.string() + ": " + values.error());
  return values;
}

std::filesystem::path linux_policy_file() {
#ifdef CORVANE_TEST_OVERRIDES
  if (const char* path = std::getenv("CORVANE_TEST_POLICY_FILE"); path && *path) return path;
#endif
  return kLinuxPolicyFile;
}

}  // namespace corvane::platform
