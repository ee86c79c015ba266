#pragma once

#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>
#include <string_view>
#include <thread>

#include "commands/command_table.h"
#include "log/agent_log.h"
#include "shell/web_host/command_router.h"
#include "shell/web_host/pending_events.h"
#include "util/event_sink.h"

namespace corvane::desktop {

// The page ⇄ shell channel on WebKitGTK: the script message handler "ipc" whose reply is
// {"ok": result} or {"err": "text"}, and the core's events dispatched into the page as
// "corvane-event" DOM events. Only the app's own page is answered. Async commands answer from
// their workers; the answer is carried back to the main thread before it reaches the page.
// Events find the page only once it listens (its first call on the channel); until then, and
// while there is no page at all, they are kept for it.
class CommandChannel final : public EventSink {
 public:
  CommandChannel(CommandTable& commands, AgentLog& log);
  CommandChannel(const CommandChannel&) = delete;
  CommandChannel& operator=(const CommandChannel&) = delete;

  // Installs the handler in the view's content manager; `detach` before the view goes. Main
  // thread.
  void attach(WebKitWebView* view);
  void detach();
  void set_builtins(web_host::BuiltinHandler builtins) {
    router_.set_builtins(std::move(builtins));
  }

  // Any thread.
  void emit(std::string_view name, const nlohmann::json& payload) override;

 private:
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  void handle(JSCValue* value, WebKitScriptMessageReply* reply);
  void deliver(std::string_view name, const nlohmann::json& payload);
  void dispatch(const std::string& script);

  web_host::CommandRouter router_;
  AgentLog& log_;
  WebKitWebView* view_ = nullptr;
  bool listening_ = false;
  web_host::PendingEvents pending_;
  std::thread::id main_thread_;
};

}  // namespace corvane::desktop
