#include "platform/linux/session_integration_linux.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/small_files.h"

namespace corvane::platform {
namespace {

std::optional<std::filesystem::path> env_folder(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> config_folder() {
  if (auto xdg = env_folder("XDG_CONFIG_HOME")) return xdg;
  if (auto home = env_folder("HOME")) return *home / ".config";
  return std::nullopt;
}

// The system autostart folders, most important first (XDG_CONFIG_DIRS, by default /etc/xdg).
std::vector<std::filesystem::path> system_autostart_folders() {
  std::vector<std::filesystem::path> folders;
  const char* dirs = std::getenv("XDG_CONFIG_DIRS");
  std::string_view list = dirs != nullptr && *dirs != '\0' ? dirs : "/etc/xdg";
  while (!list.empty()) {
    const auto colon = list.find(':');
    const auto item = list.substr(0, colon);
    if (item.starts_with('/')) folders.push_back(std::filesystem::path(item) / "autostart");
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return folders;
}

std::filesystem::path executable_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe;
}

// Desktop-entry Exec quoting: the path inside double quotes, with ", `, $ and \ escaped.
std::string quoted_exec_argument(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::expected<void, std::string> LinuxStartAtLogon::enable(std::string_view app_id,
                                                           std::string_view argument) {
  const auto folder = config_folder();
  if (!folder) return std::unexpected(std::string("no configuration folder"));
  const std::string file_name = std::string(app_id) + ".desktop";
  for (const auto& system : system_autostart_folders()) {
    std::error_code ec;
    if (!std::filesystem::exists(system / file_name, ec)) continue;
    const auto own = *folder / "autostart" / file_name;
    if (!std::filesystem::exists(own, ec)) return {};
    return remove_small_file(own);
  }
  const auto exe = executable_path();
  if (exe.empty()) return std::unexpected(std::string("cannot read /proc/self/exe"));
  const auto autostart = *folder / "autostart";
  create_folders(autostart);
  std::string entry = "[Desktop Entry]\nType=Application\nName=Corvane Duzorirod\nExec=" +
                      quoted_exec_argument(exe.string()) + " " + std::string(argument) +
                      "\nIcon=" + std::string(app_id) +
                      "\nTerminal=false\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n";
  return write_small_file(autostart / file_name, entry);
}

LinuxSingleInstance::~LinuxSingleInstance() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<bool, std::string> LinuxSingleInstance::acquire(std::string_view app_id) {
  if (fd_ >= 0) return true;
  auto folder = env_folder("XDG_RUNTIME_DIR");
  if (!folder) folder = std::filesystem::temp_directory_path();
  // Outside a private runtime folder the name carries the user id so users never collide.
  const auto path = *folder / (std::string(app_id) + "." + std::to_string(::getuid()) + ".lock");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(std::generic_category().message(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return false;
    return std::unexpected(std::generic_category().message(err));
  }
  fd_ = fd;
  return true;
}

}  // namespace corvane::platform
