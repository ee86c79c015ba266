#include "shell/windows/win32_builtins.h"

#include <fmt/format.h>

#include "platform/windows/wide_text.h"
#include "shell/web_host/builtin_calls.h"

namespace corvane::windows_shell {
namespace {

using ordered_json = nlohmann::ordered_json;

// GetVersionExW answers what the manifest declares; ntdll tells the truth.
std::string windows_version() {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto get_version = ntdll ? reinterpret_cast<RtlGetVersionFn>(
                                 reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                           : nullptr;
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (get_version == nullptr || get_version(&info) != 0) return "unknown";
  return fmt::format("{}.{}.{}", info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber);
}

}  // namespace

CommandResult win32_window_call(MainWindow& window, std::string_view op) {
  HWND hwnd = window.hwnd();
  if (op == "show" || op == "set_focus") {
    window.show_and_focus();
  } else if (op == "hide" || op == "close") {
    window.hide();  // closing the main window only hides it
  } else if (op == "minimize") {
    ShowWindow(hwnd, SW_MINIMIZE);
  } else if (op == "toggle_maximize") {
    ShowWindow(hwnd, IsZoomed(hwnd) ? SW_RESTORE : SW_MAXIMIZE);
  } else if (op == "title") {
    wchar_t title[256];
    const int n = GetWindowTextW(hwnd, title, static_cast<int>(std::size(title)));
    return ordered_json(platform::from_wide(std::wstring_view(title, static_cast<size_t>(n))));
  } else if (op == "is_visible") {
    return ordered_json(window.visible());
  } else if (op == "is_focused") {
    return ordered_json(GetForegroundWindow() == hwnd);
  } else if (op == "is_maximized") {
    return ordered_json(IsZoomed(hwnd) != FALSE);
  } else if (op == "is_minimized") {
    return ordered_json(IsIconic(hwnd) != FALSE);
  } else if (op == "is_fullscreen") {
    return ordered_json(false);
  } else if (op == "is_resizable") {
    return ordered_json((GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_THICKFRAME) != 0);
  } else if (op == "is_decorated") {
    return ordered_json((GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CAPTION) != 0);
  } else if (op == "scale_factor") {
    return ordered_json(static_cast<double>(GetDpiForWindow(hwnd)) / USER_DEFAULT_SCREEN_DPI);
  } else if (op == "inner_size" || op == "outer_size") {
    RECT rect;
    if (op == "inner_size") {
      GetClientRect(hwnd, &rect);
    } else {
      GetWindowRect(hwnd, &rect);
    }
    return ordered_json{{"width", rect.right - rect.left}, {"height", rect.bottom - rect.top}};
  } else if (op == "inner_position" || op == "outer_position") {
    RECT rect;
    GetWindowRect(hwnd, &rect);
    return ordered_json{{"x", rect.left}, {"y", rect.top}};
  } else {
    return web_host::builtin_unavailable("window", op);
  }
  return ordered_json(nullptr);
}

CommandResult win32_os_call(std::string_view op) {
  if (op == "platform" || op == "os_type") return ordered_json("windows");
  if (op == "family") return ordered_json("windows");
  if (op == "exe_extension") return ordered_json("exe");
  if (op == "version") return ordered_json(windows_version());
  if (op == "locale") {
    wchar_t name[LOCALE_NAME_MAX_LENGTH];
    const int n = GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
    if (n <= 1) return ordered_json(nullptr);
    return ordered_json(platform::from_wide(std::wstring_view(name, static_cast<size_t>(n - 1))));
  }
  return web_host::builtin_unavailable("os", op);
}

}  // namespace corvane::windows_shell
