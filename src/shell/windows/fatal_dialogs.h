#pragma once

#include <string>

namespace corvane::windows_shell {

inline constexpr wchar_t kRuntimeMissingText[] =
    L"Corvane Duzorirod a besoin du runtime Microsoft Edge WebView2, qui n'est pas disponible sur "
    L"ce poste.\n\nLe service informatique l'installe : contactez-le.";
inline constexpr wchar_t kStartFailedText[] = L"Corvane Duzorirod n'a pas pu démarrer.";

// The WebView2 runtime is missing or does not start. Returns when the user closes the dialog.
void show_runtime_missing_dialog();

// Any other fatal start-up failure, with its message.
void show_start_failed_dialog(const std::string& message);

}  // namespace corvane::windows_shell
