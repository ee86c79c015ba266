#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>

#include "commands/command_table.h"
#include "log/agent_log.h"
#include "shell/web_host/command_router.h"
#include "shell/web_host/pending_events.h"
#include "shell/windows/web_view.h"
#include "util/event_sink.h"

namespace corvane::windows_shell {

// The shell's side of the web view: the page's files with their content types and policy, the
// command channel (the page's `{id, cmd, args}` messages answered `{id, ok}` / `{id, err}` by
// PostWebMessageAsJson, only for the app's own page), the core's events as "corvane-event" DOM
// events, and what the page may navigate to or open. Events find the page only once it listens
// (its first call); until then, and while there is no view at all, they are kept for it.
class PageHost final : public WebViewEvents, public EventSink {
 public:
  struct Hooks {
    // Runs `task` on the main thread, later; from any thread.
    std::function<void(std::function<void()> task)> post_to_main;
    // Hands a link to the system's default handler.
    std::function<void(const std::string& uri)> open_externally;
    // The web view's browser process ended: `recreate` a view in place of the dead one, or, when
    // it ended again since, `drop` it (the window shows a new one when it is next shown). Both
    // run on the main thread outside the view's own event.
    std::function<void()> recreate_view;
    std::function<void()> drop_view;
  };

  PageHost(CommandTable& commands, AgentLog& log, std::string content_security_policy, Hooks hooks);

  // The view the answers and events go to; null until it exists and once it is let go. Main
  // thread.
  void attach(WebView* view) {
    view_ = view;
    listening_ = false;
    showing_crash_message_ = false;
  }
  void set_builtins(web_host::BuiltinHandler builtins) {
    router_.set_builtins(std::move(builtins));
  }

  void on_web_message(std::string_view source, std::string_view json) override;
  WebResource on_resource_request(std::string_view uri) override;
  bool on_navigation_starting(std::string_view uri) override;
  void on_new_window_requested(std::string_view uri) override;
  // The recording lives in the core, not in the view: a web process that ends costs the employee
  // the page only, which comes back at once the first time, then on a click on "Recharger".
  void on_process_failed(WebProcessFailure failure) override;

  // Any thread.
  void emit(std::string_view name, const nlohmann::json& payload) override;

 private:
  void answer(const nlohmann::json& id, const CommandResult& result);
  bool shows_app_page() const;
  void deliver(std::string_view name, const nlohmann::json& payload);

  web_host::CommandRouter router_;
  AgentLog& log_;
  std::string policy_;
  Hooks hooks_;
  WebView* view_ = nullptr;
  bool listening_ = false;
  // A process of the view ended since the employee last loaded the page: a second end is not
  // recovered by itself (a page that brings its process down each time would loop).
  bool recovered_after_crash_ = false;
  bool showing_crash_message_ = false;
  web_host::PendingEvents pending_;
  std::thread::id main_thread_;
};

}  // namespace corvane::windows_shell
