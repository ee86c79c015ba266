#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

#include "shell/desktop/window/web_page.h"

namespace corvane::desktop {

struct MainWindowOptions {
  GdkPixbuf* icon = nullptr;
  // The agent's process, which the window belongs to (the window itself runs in a process of its
  // own, started on demand): named as the window's owner to the window manager.
  int owner_pid = 0;
  WebPageOptions page;
  // The page was built (its view is in the window).
  std::function<void(WebKitWebView* view)> page_built;
  // The window was shown, or hidden (a close request included).
  std::function<void()> shown;
  std::function<void()> hidden;
};

// The window labelled "main": "Corvane Duzorirod", 480 × 700, never smaller than 400 × 600. It
// is created hidden and lives as long as its process: a close request hides it. Its page (the web
// view of the interface) is built when the window is first shown.
class MainWindow {
 public:
  explicit MainWindow(MainWindowOptions options);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return window_; }
  // Null while there is no page.
  WebKitWebView* view() const { return page_ ? page_->view() : nullptr; }

  void load_app();
  // The first show builds the page (its web process starts loading it) and shows the window with
  // a placeholder in the page's colours, which the page replaces once it has loaded.
  void show_and_focus();
  void hide();
  bool visible() const;

 private:
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_realize(GtkWidget* widget, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  void build_page();

  MainWindowOptions options_;
  GtkWindow* window_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  GtkWidget* placeholder_ = nullptr;
  std::unique_ptr<WebPage> page_;
};

}  // namespace corvane::desktop
