#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/data_folder.h"

namespace corvane::platform {
namespace {

std::optional<std::filesystem::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  passwd pw{};
  passwd* found = nullptr;
  std::string buf(16384, '\0');
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> app_data_folder(std::string_view app_id) {
  // XDG: a relative $XDG_DATA_HOME is invalid and must be ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg) / app_id;
  }
  auto home = home_folder();
  if (!home) return std::nullopt;
  return *home / ".local" / "share" / app_id;
}

}  // namespace corvane::platform
