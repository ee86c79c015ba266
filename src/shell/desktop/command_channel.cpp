#include "shell/desktop/command_channel.h"

#include <memory>
#include <string>

#include "shell/desktop/app_page.h"
#include "shell/web_host/command_envelope.h"

namespace corvane::desktop {
namespace {

// A reply that may be answered from another thread: WebKit's objects are only touched on the
// main thread, and released there too.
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

struct ReplyHop {
  std::unique_ptr<PendingReply> pending;
  CommandResult result;
};

struct EventHop {
  CommandChannel* channel;
  std::string name;
  nlohmann::json payload;
};

}  // namespace

CommandChannel::CommandChannel(CommandTable& commands, AgentLog& log)
    : router_(commands), log_(log), main_thread_(std::this_thread::get_id()) {}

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
    log_.write(LogLevel::Warn, "shell", "Command from a page outside the app ignored");
    return;
  }

  // The page calls only after subscribing to the events: what it missed goes first.
  if (!listening_) {
    listening_ = true;
    for (const auto& event : pending_.take()) {
      dispatch(web_host::event_script(event.name, event.payload));
    }
  }

  auto pending = std::make_unique<PendingReply>(reply, jsc_value_get_context(value));
  char* text = jsc_value_to_json(value, 0);
  const auto parsed = nlohmann::json::parse(text ? text : "", nullptr, false);
  g_free(text);
  const auto message = web_host::parse_command_message(parsed);
  if (!message) {
    pending->answer(std::unexpected(message.error()));
    return;
  }

  // The reply function may be copied and dropped on a worker thread; the pending reply itself is
  // moved out of it when it is called, and so is only ever released on the main thread.
  const auto main_thread = main_thread_;
  auto shared = std::make_shared<std::unique_ptr<PendingReply>>(std::move(pending));
  router_.route(*message, [shared, main_thread](CommandResult result) {
    std::unique_ptr<PendingReply> mine = std::move(*shared);
    if (!mine) return;
    if (std::this_thread::get_id() == main_thread) {
      mine->answer(result);
      return;
    }
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* hop = static_cast<ReplyHop*>(data);
          hop->pending->answer(hop->result);
          return G_SOURCE_REMOVE;
        },
        new ReplyHop{std::move(mine), std::move(result)},
        [](gpointer data) { delete static_cast<ReplyHop*>(data); });
  });
}

void CommandChannel::emit(std::string_view name, const nlohmann::json& payload) {
  if (std::this_thread::get_id() == main_thread_) {
    deliver(name, payload);
    return;
  }
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* event = static_cast<EventHop*>(data);
        event->channel->deliver(event->name, event->payload);
        return G_SOURCE_REMOVE;
      },
      new EventHop{this, std::string(name), payload},
      [](gpointer data) { delete static_cast<EventHop*>(data); });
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
