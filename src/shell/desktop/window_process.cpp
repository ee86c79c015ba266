#include "shell/desktop/window_process.h"

#include <sys/socket.h>
#include <unistd.h>

#include "record/export_destination.h"
#include "shell/web_host/command_envelope.h"

namespace corvane::desktop {
namespace {

using ordered_json = nlohmann::ordered_json;

struct EventHop {
  WindowProcess* window;
  std::string name;
  nlohmann::json payload;
};

}  // namespace

std::filesystem::path window_program_beside_agent() {
  gchar* self = g_file_read_link("/proc/self/exe", nullptr);
  std::filesystem::path program = self != nullptr ? self : "corvane-agent";
  g_free(self);
  return program.parent_path() / "corvane-agent-window";
}

WindowProcess::WindowProcess(web_host::CommandRouter& router, AgentLog& log,
                             WindowProcessOptions options)
    : router_(router),
      log_(log),
      options_(std::move(options)),
      main_thread_(std::this_thread::get_id()) {}

WindowProcess::~WindowProcess() {
  stop();
}

void WindowProcess::show() {
  if (stopped_) return;
  show_wanted_ = true;
  if (!link_) {
    start();
  } else if (!releasing_) {
    link_->send(ordered_json{{"show", true}});
  }
  // While a window process is ending, the next one starts when it has gone.
}

void WindowProcess::hide() {
  show_wanted_ = false;
  if (link_ && !releasing_) link_->send(ordered_json{{"hide", true}});
}

void WindowProcess::set_ready() {
  ready_ = true;
  if (link_ && !releasing_) link_->send(ordered_json{{"ready", true}});
}

void WindowProcess::stop() {
  stopped_ = true;
  show_wanted_ = false;
  // Closing the link ends the window process, and WebKit's processes with it.
  link_.reset();
  if (process_ != nullptr) g_object_unref(process_);
  process_ = nullptr;
}

void WindowProcess::stop_now() {
  if (process_ != nullptr) {
    g_subprocess_force_exit(process_);
    g_subprocess_wait(process_, nullptr, nullptr);
  }
  stop();
}

void WindowProcess::start() {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    log_.write(LogLevel::Error, "shell", "Cannot start the window: no socket for its link");
    return;
  }
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
  g_subprocess_launcher_take_fd(launcher, ends[1], 3);
  GError* error = nullptr;
  const std::string program = options_.program.string();
  process_ = g_subprocess_launcher_spawn(launcher, &error, program.c_str(), "--link-fd=3", nullptr);
  g_object_unref(launcher);  // closes our copy of the window's end
  if (process_ == nullptr) {
    log_.write(LogLevel::Error, "shell", "Cannot start the window: " + std::string(error->message));
    g_error_free(error);
    close(ends[0]);
    show_wanted_ = false;
    return;
  }
  ++generation_;
  releasing_ = false;
  link_ = std::make_unique<WindowLink>(
      ends[0], [this](const nlohmann::json& message) { on_message(message); },
      [this] { on_closed(); });
  link_->send(
      ordered_json{{"hello", {{"csp", options_.content_security_policy}, {"ready", ready_}}}});
  // What the core said while there was no window; the window keeps it until its page listens.
  for (const auto& event : pending_.take()) {
    link_->send(ordered_json{{"event", event.name}, {"payload", event.payload}});
  }
  if (show_wanted_) link_->send(ordered_json{{"show", true}});
}

void WindowProcess::on_message(const nlohmann::json& message) {
  if (const auto call = message.find("call"); call != message.end()) {
    const auto parsed = web_host::parse_command_message(message);
    if (!parsed) {
      answer(generation_, *call, std::unexpected(parsed.error()));
      return;
    }
    const auto generation = generation_;
    const auto id = *call;
    router_.route(*parsed,
                  [this, generation, id](CommandResult result) { answer(generation, id, result); });
  } else if (message.contains("shown")) {
    show_wanted_ = false;
  } else if (message.contains("may_release")) {
    // A show asked for in the meantime wins: the window process will be shown instead.
    if (show_wanted_ || releasing_) return;
    releasing_ = true;
    link_->send(ordered_json{{"release", true}});
    log_.write(LogLevel::Info, "shell", "Hidden window: web view released");
  } else if (const auto path = message.find("allow_export"); path != message.end()) {
    if (path->is_string() && options_.allow_export)
      options_.allow_export(std::filesystem::path(path->get<std::string>()));
  } else if (const auto text = message.find("text");
             text != message.end() && message.contains("log")) {
    if (text->is_string()) log_.write(LogLevel::Warn, "shell", text->get<std::string>());
  } else if (message.contains("quit")) {
    if (options_.request_exit) options_.request_exit();
  }
}

void WindowProcess::on_closed() {
  const bool released = releasing_;
  link_.reset();
  if (process_ != nullptr) g_object_unref(process_);  // GLib reaps it
  process_ = nullptr;
  releasing_ = false;
  if (stopped_) return;
  if (!released) {
    log_.write(LogLevel::Warn, "shell", "The window process ended unexpectedly");
    show_wanted_ = false;  // shown again from the tray, not in a loop
    return;
  }
  if (show_wanted_) start();
}

void WindowProcess::answer(std::uint64_t generation, const nlohmann::json& id,
                           const CommandResult& result) {
  if (std::this_thread::get_id() != main_thread_) {
    struct ReplyHop {
      WindowProcess* window;
      std::uint64_t generation;
      nlohmann::json id;
      CommandResult result;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* hop = static_cast<ReplyHop*>(data);
          hop->window->answer(hop->generation, hop->id, hop->result);
          return G_SOURCE_REMOVE;
        },
        new ReplyHop{this, generation, id, result},
        [](gpointer data) { delete static_cast<ReplyHop*>(data); });
    return;
  }
  // An answer for a window process that has gone has nobody to go to.
  if (!link_ || generation != generation_) return;
  auto envelope = web_host::answer_envelope(result);
  ordered_json message{{"reply", id}};
  for (auto& [key, value] : envelope.items())
    message[key] = std::move(value);
  link_->send(message);
}

void WindowProcess::emit(std::string_view name, const nlohmann::json& payload) {
  if (std::this_thread::get_id() == main_thread_) {
    deliver(std::string(name), payload);
    return;
  }
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* event = static_cast<EventHop*>(data);
        event->window->deliver(event->name, event->payload);
        return G_SOURCE_REMOVE;
      },
      new EventHop{this, std::string(name), payload},
      [](gpointer data) { delete static_cast<EventHop*>(data); });
}

void WindowProcess::deliver(const std::string& name, const nlohmann::json& payload) {
  if (!link_ || releasing_) {
    pending_.add(name, payload);
    return;
  }
  link_->send(ordered_json{{"event", name}, {"payload", payload}});
}

}  // namespace corvane::desktop
