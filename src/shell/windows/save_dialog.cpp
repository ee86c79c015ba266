#include "shell/windows/save_dialog.h"

#include <shobjidl.h>

#include "platform/windows/wide_text.h"

namespace corvane::windows_shell {
namespace {

// Releases a COM interface at the end of the scope.
template <typename T>
struct Released {
  T* p = nullptr;
  ~Released() {
    if (p != nullptr) p->Release();
  }
};

}  // namespace

std::optional<std::filesystem::path> run_save_dialog(HWND owner,
                                                     const web_host::SaveDialogRequest& request) {
  Released<IFileSaveDialog> dialog;
  if (FAILED(CoCreateInstance(__uuidof(FileSaveDialog), nullptr, CLSCTX_INPROC_SERVER,
                              __uuidof(IFileSaveDialog), reinterpret_cast<void**>(&dialog.p)))) {
    return std::nullopt;
  }
  const bool zip = request.format == "zip";
  const COMDLG_FILTERSPEC types[] = {
      zip ? COMDLG_FILTERSPEC{L"Archive ZIP (fichiers CSV)", L"*.zip"}
          : COMDLG_FILTERSPEC{L"Document JSON", L"*.json"},
  };
  dialog.p->SetFileTypes(1, types);
  dialog.p->SetDefaultExtension(zip ? L"zip" : L"json");
  dialog.p->SetTitle(L"Enregistrer mes données");
  if (!request.default_name.empty()) {
    dialog.p->SetFileName(platform::to_wide(request.default_name).c_str());
  }
  FILEOPENDIALOGOPTIONS options = 0;
  dialog.p->GetOptions(&options);
  dialog.p->SetOptions(options | FOS_OVERWRITEPROMPT | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  if (FAILED(dialog.p->Show(owner))) return std::nullopt;  // cancelled, or no dialog

  Released<IShellItem> item;
  if (FAILED(dialog.p->GetResult(&item.p))) return std::nullopt;
  PWSTR path = nullptr;
  if (FAILED(item.p->GetDisplayName(SIGDN_FILESYSPATH, &path)) || path == nullptr) {
    return std::nullopt;
  }
  std::filesystem::path chosen(path);
  CoTaskMemFree(path);
  return chosen;
}

}  // namespace corvane::windows_shell
