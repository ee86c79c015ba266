#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>

#include "shell/web_host/builtin_calls.h"

namespace corvane::windows_shell {

// The system's save dialog (IFileSaveDialog), modal over `owner`, asking before it replaces a
// file. The chosen path, or nothing when cancelled or when the dialog cannot be shown.
std::optional<std::filesystem::path> run_save_dialog(HWND owner,
                                                     const web_host::SaveDialogRequest& request);

}  // namespace corvane::windows_shell
