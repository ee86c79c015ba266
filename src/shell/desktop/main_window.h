#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace corvane::desktop {

struct MainWindowOptions {
  std::string content_security_policy;
  GdkPixbuf* icon = nullptr;
  // WebKitWebDriver may drive the view (only when the environment asks for it).
  bool automation = false;
  // An origin the view may also navigate to, for the command channel's tests; empty otherwise.
  std::string extra_navigation_origin;
  // Opens a link of the page in the system's default handler.
  std::function<void(const std::string& uri)> open_externally;
  // The view was closed by its automation session.
  std::function<void()> on_automation_closed;
};

// The window labelled "main": "Corvane Duzorirod", 480 × 700, never smaller than 400 × 600,
// holding the web view of the interface. It is created hidden and never destroyed: a close
// request hides it.
class MainWindow {
 public:
  MainWindow(GtkApplication* application, MainWindowOptions options);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }

  void load_app();
  void show_and_focus();
  void hide();
  bool visible() const;

 private:
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession* session, gpointer self);
  static void on_view_close(WebKitWebView* view, gpointer self);
  bool may_navigate_to(const std::string& uri) const;

  MainWindowOptions options_;
  GtkWindow* window_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace corvane::desktop
