#include "shell/windows/tray_icon.h"

#include <shellapi.h>

#include <cwchar>

#include "platform/windows/wide_text.h"
#include "shell/windows/main_window.h"

namespace corvane::windows_shell {
namespace {

constexpr UINT kIconId = 1;
constexpr wchar_t kTitle[] = L"Corvane Duzorirod";

NOTIFYICONDATAW icon_data(HWND owner) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = owner;
  data.uID = kIconId;
  return data;
}

}  // namespace

TrayIcon::~TrayIcon() {
  remove();
  if (menu_ != nullptr) DestroyMenu(menu_);
}

std::expected<void, std::string> TrayIcon::build(HWND owner, HICON icon, TrayHandlers handlers) {
  if (icon == nullptr) return std::unexpected(std::string("Tray icon: no application icon"));
  owner_ = owner;
  icon_ = icon;
  handlers_ = std::move(handlers);
  menu_ = CreatePopupMenu();
  if (menu_ == nullptr) return std::unexpected(std::string("Tray menu: cannot create it"));
  struct Entry {
    UINT flags;
    UINT id;
    const wchar_t* text;
  };
  const Entry entries[] = {
      {MF_STRING | MF_GRAYED, kTrayTitle, kTitle},
      {MF_STRING | MF_GRAYED, kTrayStatus, L"Surveillance active"},
      {MF_SEPARATOR, 0, nullptr},
      {MF_STRING, kTrayShow, L"Afficher l'application"},
      {MF_SEPARATOR, 0, nullptr},
      {MF_STRING, kTrayQuit, L"Quitter"},
  };
  for (const Entry& entry : entries) {
    if (!AppendMenuW(menu_, entry.flags, entry.id, entry.text)) {
      return std::unexpected(std::string("Tray menu: cannot create an entry"));
    }
  }
  add();
  return {};
}

bool TrayIcon::add() {
  NOTIFYICONDATAW data = icon_data(owner_);
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data.uCallbackMessage = kTrayMessage;
  data.hIcon = icon_;
  wcsncpy(data.szTip, kTitle, std::size(data.szTip) - 1);
  shown_ = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
  tooltip_ = data.szTip;
  if (shown_) {
    data.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &data);
  }
  return shown_;
}

std::string TrayIcon::describe() const {
  std::string text = "icon main-tray shown=" + std::string(shown_ ? "1" : "0") +
                     " tooltip=" + platform::from_wide(tooltip_) + "\n";
  const int count = GetMenuItemCount(menu_);
  for (int i = 0; i < count; ++i) {
    wchar_t label[128] = {};
    MENUITEMINFOW item{};
    item.cbSize = sizeof(item);
    item.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STATE | MIIM_STRING;
    item.dwTypeData = label;
    item.cch = 127;
    if (!GetMenuItemInfoW(menu_, static_cast<UINT>(i), TRUE, &item)) continue;
    if (item.fType & MFT_SEPARATOR) {
      text += "- separator\n";
      continue;
    }
    text += std::to_string(item.wID) + " " + platform::from_wide(label) +
            ((item.fState & MFS_DISABLED) ? " disabled\n" : " enabled\n");
  }
  return text;
}

void TrayIcon::taskbar_created() {
  if (menu_ == nullptr) return;  // not built yet: build() adds it
  add();
}

void TrayIcon::remove() {
  if (!shown_) return;
  NOTIFYICONDATAW data = icon_data(owner_);
  Shell_NotifyIconW(NIM_DELETE, &data);
  shown_ = false;
}

void TrayIcon::handle_notification(WPARAM, LPARAM lparam) {
  // NOTIFYICON_VERSION_4: the event in the low word of lParam.
  switch (LOWORD(lparam)) {
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
      if (handlers_.show) handlers_.show();
      break;
    case WM_CONTEXTMENU:
      popup_menu();
      break;
    default:
      break;
  }
}

void TrayIcon::popup_menu() {
  POINT at;
  GetCursorPos(&at);
  // The menu closes when the user clicks elsewhere only if its owner is the foreground window.
  // The chosen entry comes back to the owner as WM_COMMAND.
  SetForegroundWindow(owner_);
  TrackPopupMenuEx(menu_, TPM_RIGHTBUTTON, at.x, at.y, owner_, nullptr);
  PostMessageW(owner_, WM_NULL, 0, 0);
}

void TrayIcon::run(UINT item) {
  if (item == kTrayShow && handlers_.show) handlers_.show();
  if (item == kTrayQuit && handlers_.quit) handlers_.quit();
}

}  // namespace corvane::windows_shell
