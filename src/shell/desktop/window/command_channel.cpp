#include "shell/desktop/window/command_channel.h"

#include <memory>
#include <string>

#include "shell/desktop/window/app_page.h"

namespace corvane::desktop {
namespace {

// A reply answered later, once the agent has answered the call.
struct PendingReply {
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(const CommandResult& result) {
    const std::string text = web_host::to_json_text(web_host::answer_envelope(result));
    JSCValue* value = jsc_value_new_from_json(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }

  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

}  // namespace

CommandChannel::CommandChannel(PageCallRouter router,
                               std::function<void(std::string_view warning)> warn)
    : router_(std::move(router)), warn_(std::move(warn)) {}

void CommandChannel::attach(WebKitWebView* view) {
  detach();
  view_ = view;
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "ipc", nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::ipc", G_CALLBACK(on_message),
                   this);
}

void CommandChannel::detach() {
  if (view_ == nullptr) return;
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view_);
  g_signal_handlers_disconnect_by_data(manager, this);
  view_ = nullptr;
  listening_ = false;
}

gboolean CommandChannel::on_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<CommandChannel*>(self)->handle(value, reply);
  return TRUE;
}

void CommandChannel::handle(JSCValue* value, WebKitScriptMessageReply* reply) {
  // Another page (should one ever be loaded) gets the automatic empty reply and runs nothing.
  const char* uri = webkit_web_view_get_uri(view_);
  if (uri == nullptr || !is_app_page(uri)) {
    if (warn_) warn_("Command from a page outside the app ignored");
    return;
  }

  // The page calls only after subscribing to the events: what it missed goes first.
  if (!listening_) {
    listening_ = true;
    for (const auto& event : pending_.take()) {
      dispatch(web_host::event_script(event.name, event.payload));
    }
  }

  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  char* text = jsc_value_to_json(value, 0);
  const auto parsed = nlohmann::json::parse(text ? text : "", nullptr, false);
  g_free(text);
  const auto message = web_host::parse_command_message(parsed);
  if (!message) {
    pending->answer(std::unexpected(message.error()));
    return;
  }
  router_(*message, [pending](CommandResult result) { pending->answer(result); });
}

void CommandChannel::deliver(std::string_view name, const nlohmann::json& payload) {
  if (view_ == nullptr || !listening_) {
    pending_.add(std::string(name), payload);
    return;
  }
  dispatch(web_host::event_script(name, payload));
}

void CommandChannel::dispatch(const std::string& script) {
  const char* uri = webkit_web_view_get_uri(view_);
  if (uri != nullptr && is_app_page(uri)) {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
}

}  // namespace corvane::desktop
