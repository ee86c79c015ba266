#include <sys/utsname.h>

#include <fstream>
#include <string_view>

#include "platform/os_facts.h"

namespace corvane::platform {
namespace {

// PRETTY_NAME of os-release, its quotes removed; nothing when the file or the line is missing.
std::string distribution_name() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
      constexpr std::string_view kKey = "PRETTY_NAME=";
      if (!line.starts_with(kKey)) continue;
      std::string value = line.substr(kKey.size());
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
          value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
      return value;
    }
  }
  return {};
}

}  // namespace

std::string operating_system() {
  std::string kernel;
  utsname u{};
  if (uname(&u) == 0) kernel = std::string(u.sysname) + " " + u.release;
  const std::string distribution = distribution_name();
  if (distribution.empty()) return kernel.empty() ? "unknown" : kernel;
  return kernel.empty() ? distribution : distribution + ", " + kernel;
}

}  // namespace corvane::platform
