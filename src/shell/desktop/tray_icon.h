#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace corvane::desktop {

struct TrayHandlers {
  std::function<void()> show;  // "show" entry and the icon's activation
  std::function<void()> quit;  // "quit" entry
};

// The notification-area icon "main-tray": a StatusNotifierItem (Ayatana AppIndicator), or an
// XEmbed tray icon where no StatusNotifier host runs. Built once; stays until the process ends.
class TrayIcon {
 public:
  TrayIcon() = default;
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // `icon_folder` holds "<icon_name>.png"; `icon` is the same image for the XEmbed tray.
  std::expected<void, std::string> build(const std::string& icon_name,
                                         const std::filesystem::path& icon_folder, GdkPixbuf* icon,
                                         TrayHandlers handlers);

 private:
  TrayHandlers handlers_;
  GtkWidget* menu_ = nullptr;
  GObject* indicator_ = nullptr;
};

}  // namespace corvane::desktop
