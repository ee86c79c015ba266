#include "windows/wine_desktop.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "platform/windows/wide_text.h"

namespace corvane::testing {
namespace {

LRESULT CALLBACK probe_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CLOSE) {
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

ProbeWindow::ProbeWindow(const std::wstring& title) {
  std::promise<std::pair<HWND, DWORD>> created;
  auto ready = created.get_future();
  thread_ = std::thread([&created, title] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = probe_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.lpszClassName = L"CorvaneTestProbeWindow";
    RegisterClassExW(&window_class);
    const HWND window =
        CreateWindowExW(0, L"CorvaneTestProbeWindow", title.c_str(), WS_OVERLAPPEDWINDOW, 40, 40,
                        400, 300, nullptr, nullptr, window_class.hInstance, nullptr);
    if (window != nullptr) {
      ShowWindow(window, SW_SHOW);
      UpdateWindow(window);
    }
    created.set_value({window, GetCurrentThreadId()});
    if (window == nullptr) return;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  });
  std::tie(window_, thread_id_) = ready.get();
}

ProbeWindow::~ProbeWindow() {
  if (window_ != nullptr) PostMessageW(window_, WM_CLOSE, 0, 0);
  thread_.join();
}

bool run_host_command(const std::string& command, std::chrono::milliseconds timeout) {
  static std::atomic<int> serial{0};
  // Wine cannot report a host program's exit code: the command leaves a marker file with it.
  const std::string marker = "/tmp/corvane-wine-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(serial++) + ".done";
  const std::string shell = "/bin/sh -c \"" + command + "; echo $? > " + marker + "\"";
  std::wstring line = platform::to_wide(shell);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  const std::wstring windows_marker = L"Z:" + platform::to_wide(marker);
  std::string status;
  const bool ended = wait_until(
      [&] {
        std::ifstream in{std::filesystem::path(windows_marker)};
        return in && std::getline(in, status);
      },
      timeout);
  DeleteFileW(windows_marker.c_str());
  return ended && status == "0";
}

bool activate_window(const std::string& title) {
  return run_host_command("xdotool search --sync --name '" + title +
                          "' windowactivate --sync mousemove --window %1 150 120");
}

bool has_display() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && display[0] != '\0';
}

}  // namespace corvane::testing
