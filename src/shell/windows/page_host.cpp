#include "shell/windows/page_host.h"

#include <fmt/format.h>

#include "shell/web_host/app_page.h"
#include "shell/web_host/asset_response.h"
#include "shell/web_host/command_envelope.h"

namespace corvane::windows_shell {

PageHost::PageHost(CommandTable& commands, AgentLog& log, std::string content_security_policy,
                   Hooks hooks)
    : router_(commands),
      log_(log),
      policy_(std::move(content_security_policy)),
      hooks_(std::move(hooks)),
      main_thread_(std::this_thread::get_id()) {}

bool PageHost::shows_app_page() const {
  return view_ != nullptr && web_host::is_on_origin(kAppOrigin, view_->source());
}

void PageHost::on_web_message(std::string_view source, std::string_view json) {
  if (!web_host::is_on_origin(kAppOrigin, source)) {
    log_.write(LogLevel::Warn, "shell",
               "Command from a page outside the app ignored: " + std::string(source));
    return;
  }
  // The page calls only after subscribing to the events: what it missed goes first.
  if (!listening_ && view_ != nullptr) {
    listening_ = true;
    for (const auto& event : pending_.take()) {
      view_->execute_script(web_host::event_script(event.name, event.payload));
    }
  }
  const auto parsed = nlohmann::json::parse(json, nullptr, false);
  const auto message = web_host::parse_command_message(parsed);
  if (!message) {
    // Answered when the call can be told apart; a message without an id has nobody waiting.
    if (parsed.is_object() && parsed.contains("id"))
      answer(parsed["id"], std::unexpected(message.error()));
    return;
  }
  const auto id = message->id;
  router_.route(*message, [this, id](CommandResult result) {
    if (std::this_thread::get_id() == main_thread_) {
      answer(id, result);
      return;
    }
    hooks_.post_to_main([this, id, result = std::move(result)] { answer(id, result); });
  });
}

void PageHost::answer(const nlohmann::json& id, const CommandResult& result) {
  // A page that is no longer the app's gets nothing, not even answers to calls it made before.
  if (!shows_app_page()) return;
  view_->post_json(web_host::to_json_text(web_host::answer_envelope(result, id)));
}

WebResource PageHost::on_resource_request(std::string_view uri) {
  WebResource resource;
  if (!web_host::is_on_origin(kAppOrigin, uri)) {
    resource.status = 404;
    resource.reason = "Not Found";
    return resource;
  }
  auto answer = web_host::answer_asset_request(web_host::embedded_assets(),
                                               uri.substr(kAppOrigin.size()), policy_);
  resource.status = answer.status;
  resource.reason = std::move(answer.reason);
  resource.body = std::move(answer.body);
  resource.headers = std::move(answer.headers);
  return resource;
}

bool PageHost::on_navigation_starting(std::string_view uri) {
  if (showing_crash_message_) {
    // "Recharger": the page is the employee's again, and a later end reloads it once more. The
    // message itself arrives as a document of its own (about:blank, or a data: address).
    if (web_host::is_on_origin(kAppOrigin, uri)) {
      showing_crash_message_ = false;
      recovered_after_crash_ = false;
      return true;
    }
    if (uri.starts_with("data:text/html")) return true;
  }
  if (web_host::is_on_origin(kAppOrigin, uri) || uri == "about:blank") return true;
  log_.write(LogLevel::Warn, "shell", "Navigation away from the app refused: " + std::string(uri));
  return false;
}

void PageHost::on_new_window_requested(std::string_view uri) {
  // The app's own addresses mean nothing to a browser (".localhost" is this machine).
  if (web_host::is_on_origin(kAppOrigin, uri)) return;
  if (web_host::opens_externally(uri) && hooks_.open_externally) {
    hooks_.open_externally(std::string(uri));
  }
}

void PageHost::on_process_failed(WebProcessFailure failure) {
  if (failure == WebProcessFailure::HelperExited) {
    log_.write(LogLevel::Info, "shell", "A WebView2 helper process ended; the view restarts it");
    return;
  }
  const bool browser = failure == WebProcessFailure::BrowserExited;
  const char* what = browser ? "WebView2 browser process ended"
                     : failure == WebProcessFailure::RendererExited
                         ? "Web process crashed"
                         : "Web process stopped answering";
  // The page that comes next subscribes to the events anew; until then they are kept for it.
  listening_ = false;
  if (!recovered_after_crash_) {
    recovered_after_crash_ = true;
    if (browser) {
      log_.write(LogLevel::Warn, "shell", fmt::format("{}; web view created again", what));
      if (hooks_.recreate_view) hooks_.post_to_main(hooks_.recreate_view);
    } else {
      log_.write(LogLevel::Warn, "shell", fmt::format("{}; page reloaded", what));
      if (view_ != nullptr) view_->navigate(std::string(kAppEntry));
    }
    return;
  }
  if (browser) {
    log_.write(LogLevel::Warn, "shell",
               fmt::format("{} again; the window shows a new view when it is next shown", what));
    // That view comes from the employee's hand: it is recovered once more.
    recovered_after_crash_ = false;
    if (hooks_.drop_view) hooks_.post_to_main(hooks_.drop_view);
    return;
  }
  log_.write(LogLevel::Warn, "shell",
             fmt::format("{} again; the window offers to reload the page", what));
  if (view_ == nullptr) return;
  showing_crash_message_ = true;
  view_->show_html(fmt::format(
      "<!DOCTYPE html><html lang=\"fr\"><meta charset=\"utf-8\"><body style=\"font-family:"
      "sans-serif;text-align:center;padding-top:30%\"><p>L\u2019affichage de la fen\u00eatre "
      "s\u2019est interrompu. L\u2019enregistrement de votre temps continue.</p><p><a "
      "href=\"{}\" style=\"font-size:1.2em\">Recharger</a></p></body></html>",
      kAppEntry));
}

void PageHost::emit(std::string_view name, const nlohmann::json& payload) {
  if (std::this_thread::get_id() == main_thread_) {
    deliver(name, payload);
    return;
  }
  hooks_.post_to_main([this, name = std::string(name), payload] { deliver(name, payload); });
}

void PageHost::deliver(std::string_view name, const nlohmann::json& payload) {
  if (view_ == nullptr || !listening_) {
    pending_.add(std::string(name), payload);
    return;
  }
  if (shows_app_page()) view_->execute_script(web_host::event_script(name, payload));
}

}  // namespace corvane::windows_shell
