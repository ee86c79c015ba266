#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace corvane::desktop {

struct WebPageOptions {
  std::string content_security_policy;
  // WebKitWebDriver may drive the view (only when the environment asks for it).
  bool automation = false;
  // An origin the view may also navigate to, for the command channel's tests; empty otherwise.
  std::string extra_navigation_origin;
  // Opens a link of the page in the system's default handler.
  std::function<void(const std::string& uri)> open_externally;
  // The view was closed by its automation session.
  std::function<void()> on_automation_closed;
  // A line for the agent's log (English).
  std::function<void(const std::string& text)> warn;
};

// The web view of the main window with a web context of its own: while it exists, WebKit runs a
// web process and a network process for it; destroying it ends both. Nothing of the page is kept
// on disk.
class WebPage {
 public:
  explicit WebPage(const WebPageOptions& options);
  ~WebPage();
  WebPage(const WebPage&) = delete;
  WebPage& operator=(const WebPage&) = delete;

  WebKitWebView* view() const { return view_; }

 private:
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession* session, gpointer self);
  static void on_view_close(WebKitWebView* view, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer self);
  bool may_navigate_to(const std::string& uri) const;

  const WebPageOptions& options_;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // The web process ended since the page was last loaded by the employee's hand: a second end
  // shows the message rather than reloading again (a page that brings its process down each
  // time would otherwise loop).
  bool reloaded_after_crash_ = false;
  bool showing_crash_message_ = false;
};

}  // namespace corvane::desktop
