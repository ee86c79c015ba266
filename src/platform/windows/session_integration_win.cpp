#include "platform/windows/session_integration_win.h"

#include <sddl.h>

#include <string>
#include <vector>

#include "platform/windows/wide_text.h"

namespace corvane::platform {
namespace {

std::expected<std::wstring, std::string> current_user_sid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
    return std::unexpected(windows_error_text(GetLastError()));
  }
  const OwnedHandle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buf(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size)) {
    return std::unexpected(windows_error_text(GetLastError()));
  }
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text)) {
    return std::unexpected(windows_error_text(GetLastError()));
  }
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

}  // namespace

std::expected<void, std::string> WindowsStartAtLogon::enable(std::string_view app_id,
                                                             std::string_view /*argument*/) {
  const std::wstring name = to_wide(app_id);
  const LSTATUS rc = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKeyPath, name.c_str());
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND && rc != ERROR_PATH_NOT_FOUND) {
    return std::unexpected(windows_error_text(static_cast<DWORD>(rc)));
  }
  return {};
}

WindowsSingleInstance::~WindowsSingleInstance() {
  if (mutex_ != nullptr) CloseHandle(mutex_);
}

std::expected<bool, std::string> WindowsSingleInstance::acquire(std::string_view app_id) {
  if (mutex_ != nullptr) return true;
  const auto sid = current_user_sid();
  if (!sid) return std::unexpected(sid.error());
  // Backslashes are not allowed in the rest of a kernel object name.
  const std::wstring name = L"Local\\" + to_wide(app_id) + L"." + *sid;
  const HANDLE mutex = CreateMutexW(nullptr, TRUE, name.c_str());
  if (mutex == nullptr) return std::unexpected(windows_error_text(GetLastError()));
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return false;
  }
  mutex_ = mutex;
  return true;
}

}  // namespace corvane::platform
