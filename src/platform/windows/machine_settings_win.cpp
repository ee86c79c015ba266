#include "platform/windows/machine_settings_win.h"

#include <windows.h>

#include <cwchar>
#include <string>

#include "platform/windows/wide_text.h"

namespace corvane::platform {
namespace {

// A REG_SZ value under HKLM\`key`; nothing when the key or the value does not exist.
std::expected<std::optional<std::string>, std::string> machine_string(const wchar_t* key,
                                                                      const wchar_t* name) {
  // The agent is a 64-bit program: its view of HKLM\Software is the one the MSI writes.
  const DWORD flags = RRF_RT_REG_SZ;
  DWORD size = 0;
  LSTATUS rc = RegGetValueW(HKEY_LOCAL_MACHINE, key, name, flags, nullptr, nullptr, &size);
  while (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) {
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    rc = RegGetValueW(HKEY_LOCAL_MACHINE, key, name, flags, nullptr, value.data(), &size);
    if (rc == ERROR_SUCCESS) {
      value.resize(wcsnlen(value.c_str(), value.size()));
      return from_wide(value);
    }
  }
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return std::nullopt;
  return std::unexpected("HKLM\\" + from_wide(key) + "\\" + from_wide(name) + ": " +
                         windows_error_text(static_cast<DWORD>(rc)));
}

std::expected<MachineSettingValues, std::string> read_machine_key(const wchar_t* key) {
  MachineSettingValues values;
  auto origin = machine_string(key, L"BackendOrigin");
  if (!origin) return std::unexpected(origin.error());
  auto project_key = machine_string(key, L"ProjectKey");
  if (!project_key) return std::unexpected(project_key.error());
  values.backend_origin = std::move(*origin);
  values.project_key = std::move(*project_key);
  return values;
}

}  // namespace

std::expected<MachineSettingValues, std::string> WindowsMachineSettings::policy() const {
  return read_machine_key(kPolicyKeyPath);
}

std::expected<MachineSettingValues, std::string> WindowsMachineSettings::installer() const {
  return read_machine_key(kInstallerKeyPath);
}

}  // namespace corvane::platform
