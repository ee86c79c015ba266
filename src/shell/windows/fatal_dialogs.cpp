#include "shell/windows/fatal_dialogs.h"

#include <windows.h>

#include "platform/windows/wide_text.h"

namespace corvane::windows_shell {
namespace {

constexpr UINT kFlags = MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST;

}  // namespace

void show_runtime_missing_dialog() {
  MessageBoxW(nullptr, kRuntimeMissingText, L"Corvane Duzorirod", kFlags);
}

void show_start_failed_dialog(const std::string& message) {
  const std::wstring text = std::wstring(kStartFailedText) + L"\n\n" + platform::to_wide(message);
  MessageBoxW(nullptr, text.c_str(), L"Corvane Duzorirod", kFlags);
}

}  // namespace corvane::windows_shell
