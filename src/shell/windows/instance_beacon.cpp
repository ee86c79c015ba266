#include "shell/windows/instance_beacon.h"

#include <sddl.h>

#include <vector>

#include "platform/windows/wide_text.h"

namespace corvane::windows_shell {
namespace {

constexpr wchar_t kBeaconClass[] = L"CorvaneDuzorirodInstance";
constexpr UINT kShowRequest = WM_APP + 1;

std::wstring current_user_sid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return L"unknown";
  const platform::OwnedHandle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  wchar_t* text = nullptr;
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size) ||
      !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return L"unknown";
  }
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

std::wstring beacon_name(std::string_view app_id) {
  return platform::to_wide(app_id) + L"." + current_user_sid();
}

}  // namespace

InstanceBeacon::~InstanceBeacon() {
  if (hwnd_ != nullptr) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

std::expected<void, std::string> InstanceBeacon::listen(HINSTANCE instance, std::string_view app_id,
                                                        std::function<void()> second_launch) {
  second_launch_ = std::move(second_launch);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = instance;
  window_class.lpszClassName = kBeaconClass;
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return std::unexpected("Instance beacon: " + platform::windows_error_text(GetLastError()));
  }
  hwnd_ = CreateWindowExW(0, kBeaconClass, beacon_name(app_id).c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE,
                          nullptr, instance, nullptr);
  if (hwnd_ == nullptr) {
    return std::unexpected("Instance beacon: " + platform::windows_error_text(GetLastError()));
  }
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  return {};
}

LRESULT CALLBACK InstanceBeacon::window_proc(HWND hwnd, UINT message, WPARAM wparam,
                                             LPARAM lparam) {
  auto* self = reinterpret_cast<InstanceBeacon*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (message == kShowRequest && self != nullptr) {
    if (self->second_launch_) self->second_launch_();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

bool signal_running_instance(std::string_view app_id) {
  const std::wstring name = beacon_name(app_id);
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (HWND beacon = FindWindowExW(HWND_MESSAGE, nullptr, kBeaconClass, name.c_str())) {
      DWORD process = 0;
      GetWindowThreadProcessId(beacon, &process);
      // The new process was started by the user and may hand the foreground on.
      AllowSetForegroundWindow(process);
      return PostMessageW(beacon, kShowRequest, 0, 0) != FALSE;
    }
    Sleep(100);
  }
  return false;
}

}  // namespace corvane::windows_shell
