#include "shell/desktop/window/window_shell.h"

#include <unistd.h>

#include <algorithm>

#include "shell/desktop/app_icon.h"
#include "shell/desktop/open_link.h"
#include "shell/desktop/window/gtk_builtins.h"
#include "shell/desktop/window/save_dialog.h"
#include "shell/desktop/window/test_settings.h"
#include "shell/web_host/grant_table.h"
#include "shell/web_host/window_calls.h"

namespace corvane::desktop {

using ordered_json = nlohmann::ordered_json;

WindowShell::WindowShell(int link_fd, WindowShellSettings settings)
    : settings_(std::move(settings)),
      link_(
          link_fd, [this](const nlohmann::json& message) { on_message(message); },
          [this] { quit(); }),
      channel_([this](const auto& message, auto reply) { route(message, std::move(reply)); },
               [this](std::string_view text) { warn(text); }),
      page_release_(settings_.page_release_delay) {}

WindowShell::~WindowShell() {
  cancel_release_timer();
  channel_.detach();
  window_.reset();
  if (icon_ != nullptr) g_object_unref(icon_);
  if (loop_ != nullptr) g_main_loop_unref(loop_);
}

int WindowShell::run() {
  loop_ = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop_);
  cancel_release_timer();
  // The page goes first: its web and network processes end with it.
  channel_.detach();
  window_.reset();
  end_page_text_probe();
  return 0;
}

void WindowShell::quit() {
  if (loop_ != nullptr) g_main_loop_quit(loop_);
}

void WindowShell::on_message(const nlohmann::json& message) {
  if (const auto hello = message.find("hello"); hello != message.end()) {
    build_window(*hello);
  } else if (message.contains("ready")) {
    agent_ready_ = true;
    load_when_ready();
  } else if (message.contains("release")) {
    quit();
  } else if (message.contains("show")) {
    if (window_) window_->show_and_focus();
  } else if (message.contains("hide")) {
    if (window_) window_->hide();
  } else if (const auto event = message.find("event"); event != message.end()) {
    if (event->is_string())
      channel_.deliver(event->get<std::string>(), message.value("payload", nlohmann::json()));
  } else if (const auto reply = message.find("reply"); reply != message.end()) {
    if (!reply->is_number_unsigned()) return;
    const auto call = calls_.find(reply->get<std::uint64_t>());
    if (call == calls_.end()) return;
    auto answer = std::move(call->second);
    calls_.erase(call);
    if (const auto ok = message.find("ok"); ok != message.end()) {
      answer(ordered_json(*ok));
    } else {
      answer(std::unexpected(message.value("err", std::string("No answer"))));
    }
  }
}

void WindowShell::build_window(const nlohmann::json& hello) {
  if (window_) return;
  agent_ready_ = hello.value("ready", false);
  if (auto icon = load_app_icon()) icon_ = *icon;

  MainWindowOptions options;
  options.icon = icon_;
  options.owner_pid = static_cast<int>(getppid());
  options.page.content_security_policy = hello.value("csp", std::string());
  options.page.automation = settings_.automation;
  options.page.extra_navigation_origin = settings_.extra_navigation_origin;
  options.page.open_externally = [this](const std::string& uri) {
    if (auto opened = open_link(uri); !opened) warn(opened.error());
  };
  options.page.on_automation_closed = [this] { link_.send(ordered_json{{"quit", true}}); };
  options.page.warn = [this](const std::string& text) { warn(text); };
  options.page_built = [this](WebKitWebView* view) { page_built(view); };
  options.shown = [this] { window_shown(); };
  options.hidden = [this] { window_hidden(); };
  window_ = std::make_unique<MainWindow>(std::move(options));
  start_page_text_probe([this] { return window_ ? window_->view() : nullptr; });
}

void WindowShell::route(const web_host::CommandMessage& message, CommandTable::Reply reply) {
  if (message.cmd.starts_with("plugin:")) {
    const auto call = web_host::parse_builtin_call(message.cmd);
    if (call && web_host::is_granted(*call) && web_host::is_window_call(*call)) {
      reply(window_call(call->group, call->op, message.args));
      return;
    }
  }
  // Everything else is the agent's to answer (and to refuse).
  const auto id = next_call_++;
  calls_.emplace(id, std::move(reply));
  link_.send(ordered_json{{"call", id}, {"cmd", message.cmd}, {"args", message.args}});
}

CommandResult WindowShell::window_call(std::string_view group, std::string_view op,
                                       const nlohmann::json& args) {
  if (group == "window") return gtk_window_call(*window_, op);
  if (group == "os") return gtk_os_call(op);
  if (group == "app") return ordered_json(webkit_version_text());
  if (group == "webview") {
    const auto held = web_host::hold_page_argument(args);
    if (!held) return std::unexpected(held.error());
    page_release_.hold(*held, std::chrono::steady_clock::now());
    arm_release_timer();
    return ordered_json(nullptr);
  }
  // "dialog|save"
  const auto chosen = run_save_dialog(window_->window(), web_host::save_dialog_request(args));
  if (!chosen) return ordered_json(nullptr);
  const auto text = chosen->u8string();
  std::string path(text.begin(), text.end());
  // The export writes only where the employee has just chosen: the agent learns it before the
  // page does.
  link_.send(ordered_json{{"allow_export", path}});
  return ordered_json(path);
}

void WindowShell::page_built(WebKitWebView* view) {
  channel_.attach(view);
  load_when_ready();
}

void WindowShell::load_when_ready() {
  // Commands reach the core only once its start-up has finished.
  if (agent_ready_ && window_ && window_->view() != nullptr) window_->load_app();
}

void WindowShell::window_shown() {
  page_release_.shown();
  cancel_release_timer();
  link_.send(ordered_json{{"shown", true}});
}

void WindowShell::window_hidden() {
  page_release_.hidden(std::chrono::steady_clock::now());
  arm_release_timer();
}

void WindowShell::arm_release_timer() {
  cancel_release_timer();
  // WebKitWebDriver holds on to the view it drives.
  if (settings_.automation) return;
  const auto due = page_release_.due();
  if (!due) return;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
      std::max(*due - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration{}));
  release_timer_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()),
      [](gpointer self) -> gboolean {
        auto* shell = static_cast<WindowShell*>(self);
        shell->release_timer_ = 0;
        shell->release_when_due();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void WindowShell::cancel_release_timer() {
  if (release_timer_ != 0) g_source_remove(release_timer_);
  release_timer_ = 0;
}

void WindowShell::release_when_due() {
  if (!window_ || window_->visible() ||
      !page_release_.may_release(std::chrono::steady_clock::now())) {
    return;
  }
  // The agent agrees (unless it has just asked for the window) and keeps its events for the next
  // window process, which it starts when the window is next shown.
  link_.send(ordered_json{{"may_release", true}});
}

void WindowShell::warn(std::string_view text) {
  link_.send(ordered_json{{"log", "warn"}, {"text", text}});
}

}  // namespace corvane::desktop
