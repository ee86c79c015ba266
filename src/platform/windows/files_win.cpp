#include <windows.h>

#include "platform/files.h"

namespace corvane::platform {

bool append_to_file(const std::filesystem::path& path, std::string_view data) {
  // FILE_APPEND_DATA alone: every write lands at the end of the file, so concurrent writers never
  // interleave within one successful write.
  const HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  while (!data.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    if (!WriteFile(file, data.data(), chunk, &written, nullptr) || written == 0) {
      ok = false;
      break;
    }
    data.remove_prefix(written);
  }
  CloseHandle(file);
  return ok;
}

std::optional<std::uintmax_t> file_size(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA info{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &info)) return std::nullopt;
  return (static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void write_stderr(std::string_view data) {
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;  // no console: the line goes nowhere
  while (!data.empty()) {
    DWORD written = 0;
    if (!WriteFile(err, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) ||
        written == 0) {
      return;
    }
    data.remove_prefix(written);
  }
}

}  // namespace corvane::platform
