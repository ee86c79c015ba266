#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "commands/command_table.h"
#include "shell/web_host/command_envelope.h"
#include "shell/web_host/pending_events.h"

namespace corvane::desktop {

// Where a call of the page goes; the reply is called once, on the main thread.
using PageCallRouter =
    std::function<void(const web_host::CommandMessage& message, CommandTable::Reply reply)>;

// The page ⇄ window channel on WebKitGTK: the script message handler "ipc" whose reply is
// {"ok": result} or {"err": "text"}, and the agent's events dispatched into the page as
// "corvane-event" DOM events. Only the app's own page is answered. Events find the page only once
// it listens (its first call on the channel); until then, and while there is no page at all, they
// are kept for it. Main thread only.
class CommandChannel {
 public:
  CommandChannel(PageCallRouter router, std::function<void(std::string_view warning)> warn);
  CommandChannel(const CommandChannel&) = delete;
  CommandChannel& operator=(const CommandChannel&) = delete;

  // Installs the handler in the view's content manager; `detach` before the view goes.
  void attach(WebKitWebView* view);
  void detach();

  void deliver(std::string_view name, const nlohmann::json& payload);

 private:
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  void handle(JSCValue* value, WebKitScriptMessageReply* reply);
  void dispatch(const std::string& script);

  PageCallRouter router_;
  std::function<void(std::string_view)> warn_;
  WebKitWebView* view_ = nullptr;
  bool listening_ = false;
  web_host::PendingEvents pending_;
};

}  // namespace corvane::desktop
