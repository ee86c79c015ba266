// The installer's custom actions for the project key. The key is recorded here rather than
// through the Registry table because an installer prints every string it writes there into its
// verbose log, and not every installer honours MsiHiddenProperties; a custom action's data is
// printed by none (the actions are marked HideTarget).
//
// RecordProjectKey (deferred, as the system): writes its CustomActionData, the key, to
//   HKLM\Software\Corvane\Duzorirod ProjectKey, where the agent and a later repair or upgrade read
//   it.
// ForgetProjectKey (deferred, as the system, at removal): deletes that value, and the key once
//   nothing else is left in it.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <string>

namespace {

constexpr const wchar_t* kRecordedKey = L"Software\\Corvane\\Duzorirod";
constexpr const wchar_t* kValueName = L"ProjectKey";

std::wstring custom_action_data(MSIHANDLE install) {
  DWORD size = 0;
  wchar_t empty[1] = {L'\0'};
  if (MsiGetPropertyW(install, L"CustomActionData", empty, &size) != ERROR_MORE_DATA) return {};
  std::wstring data(size + 1, L'\0');
  size += 1;
  if (MsiGetPropertyW(install, L"CustomActionData", data.data(), &size) != ERROR_SUCCESS) return {};
  data.resize(size);
  return data;
}

}  // namespace

extern "C" __declspec(dllexport) UINT __stdcall RecordProjectKey(MSIHANDLE install) {
  std::wstring key = custom_action_data(install);
  if (key.empty()) return ERROR_SUCCESS;
  HKEY recorded = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRecordedKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &recorded,
                      nullptr) != ERROR_SUCCESS) {
    return ERROR_INSTALL_FAILURE;
  }
  LONG written =
      RegSetValueExW(recorded, kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(key.c_str()),
                     static_cast<DWORD>((key.size() + 1) * sizeof(wchar_t)));
  SecureZeroMemory(key.data(), key.size() * sizeof(wchar_t));
  RegCloseKey(recorded);
  return written == ERROR_SUCCESS ? ERROR_SUCCESS : ERROR_INSTALL_FAILURE;
}

extern "C" __declspec(dllexport) UINT __stdcall ForgetProjectKey(MSIHANDLE) {
  HKEY recorded = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRecordedKey, 0,
                    KEY_SET_VALUE | KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                    &recorded) != ERROR_SUCCESS) {
    return ERROR_SUCCESS;
  }
  RegDeleteValueW(recorded, kValueName);
  DWORD subkeys = 1;
  DWORD values = 1;
  RegQueryInfoKeyW(recorded, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                   nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(recorded);
  if (subkeys == 0 && values == 0)
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kRecordedKey, KEY_WOW64_64KEY, 0);
  return ERROR_SUCCESS;
}
