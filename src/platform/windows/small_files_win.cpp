#include <windows.h>

#include <system_error>

#include "platform/small_files.h"
#include "platform/windows/wide_text.h"

namespace corvane::platform {
namespace {

std::unexpected<std::string> last_error() {
  return std::unexpected(windows_error_text(GetLastError()));
}

}  // namespace

std::expected<std::string, std::string> read_small_file(const std::filesystem::path& path) {
  const OwnedHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return last_error();
  std::string content;
  char buf[4096];
  while (true) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buf, sizeof buf, &n, nullptr)) return last_error();
    if (n == 0) break;
    content.append(buf, n);
  }
  return content;
}

std::expected<void, std::string> write_small_file(const std::filesystem::path& path,
                                                  std::string_view data) {
  std::filesystem::path temp = path;
  temp += L".tmp";
  {
    const OwnedHandle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return last_error();
    while (!data.empty()) {
      DWORD written = 0;
      if (!WriteFile(file.get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr) ||
          written == 0) {
        const DWORD err = GetLastError();
        DeleteFileW(temp.c_str());
        return std::unexpected(windows_error_text(err));
      }
      data.remove_prefix(written);
    }
  }
  if (!MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    const DWORD err = GetLastError();
    DeleteFileW(temp.c_str());
    return std::unexpected(windows_error_text(err));
  }
  return {};
}

std::expected<void, std::string> remove_small_file(const std::filesystem::path& path) {
  if (!DeleteFileW(path.c_str())) return last_error();
  return {};
}

void create_folders(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
}

std::optional<std::filesystem::path> temp_folder() {
  wchar_t buf[MAX_PATH + 2] = {};
  const DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0 || n > MAX_PATH + 1) return std::nullopt;
  return std::filesystem::path(std::wstring(buf, n));
}

}  // namespace corvane::platform
