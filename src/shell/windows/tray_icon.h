#pragma once

#include <windows.h>

#include <expected>
#include <functional>
#include <string>

namespace corvane::windows_shell {

struct TrayHandlers {
  std::function<void()> show;  // "show" entry and a double click with any button
  std::function<void()> quit;  // "quit" entry
};

// Menu item ids of the tray menu, in menu order (separators have none).
enum TrayItem : UINT { kTrayTitle = 1, kTrayStatus, kTrayShow, kTrayQuit };

// The notification-area icon "main-tray" with its tooltip and six-entry menu. Its notifications
// arrive at the owner window as kTrayMessage and go to handle_notification(). Main thread.
class TrayIcon {
 public:
  TrayIcon() = default;
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Fails when the menu cannot be made or the icon is missing. An icon that the notification area
  // refuses now (Explorer not running yet at logon) is added when the taskbar comes
  // (taskbar_created()).
  std::expected<void, std::string> build(HWND owner, HICON icon, TrayHandlers handlers);
  void taskbar_created();
  void handle_notification(WPARAM wparam, LPARAM lparam);
  // A menu entry chosen (WM_COMMAND of the owner); ids other than the entries' do nothing.
  void run(UINT item);
  void remove();

  // The icon and menu as the system holds them, one line each: "icon main-tray shown=1
  // tooltip=…", then "<id> <text> enabled|disabled" or "- separator" per entry.
  std::string describe() const;

 private:
  bool add();
  void popup_menu();

  HWND owner_ = nullptr;
  HICON icon_ = nullptr;
  HMENU menu_ = nullptr;
  TrayHandlers handlers_;
  bool shown_ = false;
  std::wstring tooltip_;
};

}  // namespace corvane::windows_shell
