#include "platform/windows/machine_settings_win.h"

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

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

std::string value_error(const wchar_t* key, const wchar_t* name, LSTATUS rc) {
  return "HKLM\\" + from_wide(key) + "\\" + from_wide(name) + ": " +
         windows_error_text(static_cast<DWORD>(rc));
}

// A REG_DWORD value as a switch: 0 is off, anything else on.
std::expected<std::optional<bool>, std::string> machine_switch(const wchar_t* key,
                                                               const wchar_t* name) {
  DWORD value = 0;
  DWORD size = sizeof value;
  const LSTATUS rc =
      RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_DWORD, nullptr, &value, &size);
  if (rc == ERROR_SUCCESS) return value != 0;
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return std::nullopt;
  return std::unexpected(value_error(key, name, rc));
}

// A REG_MULTI_SZ value (what the Group Policy editor's list box writes), its empty items left out.
std::expected<std::optional<std::vector<std::string>>, std::string> machine_strings(
    const wchar_t* key, const wchar_t* name) {
  DWORD size = 0;
  LSTATUS rc =
      RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_MULTI_SZ, nullptr, nullptr, &size);
  while (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) {
    std::wstring value(size / sizeof(wchar_t) + 2, L'\0');
    size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    rc = RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_MULTI_SZ, nullptr, value.data(),
                      &size);
    if (rc == ERROR_SUCCESS) {
      std::vector<std::string> items;
      for (std::size_t at = 0; at < value.size() && value[at] != L'\0';) {
        const std::size_t end = value.find(L'\0', at);
        items.push_back(from_wide(std::wstring_view(value).substr(at, end - at)));
        at = end + 1;
      }
      return items;
    }
  }
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return std::nullopt;
  return std::unexpected(value_error(key, name, rc));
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
  auto values = read_machine_key(kPolicyKeyPath);
  if (!values) return values;
  auto call_presence = machine_switch(kPolicyKeyPath, L"CallPresence");
  if (!call_presence) return std::unexpected(call_presence.error());
  auto ignored = machine_strings(kPolicyKeyPath, L"CallIgnoredPrograms");
  if (!ignored) return std::unexpected(ignored.error());
  values->call_presence = *call_presence;
  values->call_ignored_programs = std::move(*ignored);
  for (auto [name, slot] : {std::pair{L"ProxyServer", &values->network.proxy},
                            std::pair{L"ProxyBypass", &values->network.proxy_bypass},
                            std::pair{L"ProxyPacUrl", &values->network.proxy_pac_url}}) {
    auto value = machine_string(kPolicyKeyPath, name);
    if (!value) return std::unexpected(value.error());
    *slot = std::move(*value);
  }
  return values;
}

std::expected<MachineSettingValues, std::string> WindowsMachineSettings::installer() const {
  return read_machine_key(kInstallerKeyPath);
}

}  // namespace corvane::platform
