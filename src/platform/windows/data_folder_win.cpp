#include <windows.h>
// windows.h first
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/data_folder.h"
#include "platform/windows/wide_text.h"

namespace corvane::platform {

std::optional<std::filesystem::path> app_data_folder(std::string_view app_id) {
#ifdef CORVANE_TEST_OVERRIDES
  // Test builds: a black-box test gives each agent run a data folder of its own, as
  // XDG_DATA_HOME does on Linux (the local folder has no per-process override).
  wchar_t home[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"CORVANE_TEST_DATA_HOME", home, MAX_PATH);
  if (n > 0 && n < MAX_PATH) return std::filesystem::path(home) / to_wide(app_id);
#endif
  // The local, not the roaming, application data: a roaming profile must never carry the queue
  // and the log of one workstation to another.
  wchar_t* local = nullptr;
  const HRESULT hr =
      SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DONT_VERIFY, nullptr, &local);
  std::optional<std::filesystem::path> folder;
  if (SUCCEEDED(hr) && local != nullptr && local[0] != L'\0') {
    folder = std::filesystem::path(local) / to_wide(app_id);
  }
  CoTaskMemFree(local);
  return folder;
}

}  // namespace corvane::platform
