#include "shell/desktop/window/web_page.h"

#include <fmt/format.h>

#include <string>

#include "shell/desktop/window/app_page.h"
#include "shell/desktop/window/asset_scheme.h"

namespace corvane::desktop {

WebPage::WebPage(const WebPageOptions& options) : options_(options) {
  // An ephemeral context of the page's own: no cache, cookies or storage between runs, and its
  // network process ends with it.
  context_ = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_asset_scheme(context_, options_.content_security_policy);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // The interface is a few still screens: drawing them without compositing layers keeps the web
  // process about 70 MiB smaller and halves the time to the first screen (bench/). WebKit's own
  // WEBKIT_FORCE_COMPOSITING_MODE still brings them back, for diagnostics and the benchmark.
  if (g_getenv("WEBKIT_FORCE_COMPOSITING_MODE") == nullptr) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(
      settings, g_getenv("CORVANE_DEBUG_CONSOLE") != nullptr);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings",
                                       settings, "is-controlled-by-automation",
                                       options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_ref_sink(view_);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
}

// The recording lives in the agent's resident process, not here: a web process that ends costs
// the employee the page only, which is given back at once, or on a click.
void WebPage::on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<WebPage*>(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory"
                                                                         : "was ended";
  if (!self->reloaded_after_crash_) {
    self->reloaded_after_crash_ = true;
    if (self->options_.warn) self->options_.warn(fmt::format("Web process {}; page reloaded", why));
    webkit_web_view_load_uri(view, std::string(kAppEntry).c_str());
    return;
  }
  if (self->options_.warn) {
    self->options_.warn(
        fmt::format("Web process {} again; the window offers to reload the page", why));
  }
  self->showing_crash_message_ = true;
  const std::string page = fmt::format(
      "<!DOCTYPE html><html lang=\"fr\"><meta charset=\"utf-8\"><body style=\"font-family:"
      "sans-serif;text-align:center;padding-top:30%\"><p>L\u2019affichage de la fen\u00eatre "
      "s\u2019est interrompu. L\u2019enregistrement de votre temps continue.</p><p><a href=\"{}\" "
      "style=\"font-size:1.2em\">Recharger</a></p></body></html>",
      kAppEntry);
  webkit_web_view_load_html(view, page.c_str(), "about:blank");
}

WebPage::~WebPage() {
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(context_, this);
  // The web process ends with its last view, the network process with the context.
  g_object_unref(view_);
  g_object_unref(context_);
}

bool WebPage::may_navigate_to(const std::string& uri) const {
  if (is_app_page(uri)) return true;
  const auto& extra = options_.extra_navigation_origin;
  return !extra.empty() && (uri == extra || uri.starts_with(extra + "/"));
}

gboolean WebPage::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<WebPage*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* raw_uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string uri = raw_uri ? raw_uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (opens_externally(uri) && self->options_.open_externally)
      self->options_.open_externally(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (self->showing_crash_message_ && is_app_page(uri)) {
    // "Recharger": the page is the employee's again, and a later end reloads it once more.
    self->showing_crash_message_ = false;
    self->reloaded_after_crash_ = false;
  }
  if (self->may_navigate_to(uri) || uri == "about:blank") {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void WebPage::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "corvane-agent");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
}

WebKitWebView* WebPage::on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<WebPage*>(data)->view_;
}

void WebPage::on_view_close(WebKitWebView*, gpointer data) {
  auto* self = static_cast<WebPage*>(data);
  // Only an automation session ends the agent this way; the page itself cannot close it.
  if (self->options_.automation && self->options_.on_automation_closed) {
    self->options_.on_automation_closed();
  }
}

}  // namespace corvane::desktop
