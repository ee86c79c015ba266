#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "log/agent_log.h"
#include "shell/desktop/window_link.h"
#include "shell/web_host/command_router.h"
#include "shell/web_host/pending_events.h"
#include "util/event_sink.h"

namespace corvane::desktop {

struct WindowProcessOptions {
  // The window process's program (corvane-agent-window).
  std::filesystem::path program;
  std::string content_security_policy;
  std::function<void()> request_exit;
  // The path the window's save dialog returned: the one an export may write to next.
  std::function<void(std::filesystem::path)> allow_export;
};

// The agent's side of its window: the window and its page run in a process of their own
// (corvane-agent-window), started when the window must be shown and ended by agreement once the
// window has stayed hidden for the release delay, so that the agent hidden in the tray holds
// nothing of the web engine. The page's calls arrive here and go through the command router; the
// core's events go to the window process, or are kept for the next one while there is none.
// Main thread, apart from `emit`.
class WindowProcess final : public EventSink {
 public:
  WindowProcess(web_host::CommandRouter& router, AgentLog& log, WindowProcessOptions options);
  ~WindowProcess() override;
  WindowProcess(const WindowProcess&) = delete;
  WindowProcess& operator=(const WindowProcess&) = delete;

  // Starts the window process when there is none.
  void show();
  void hide();
  // The core's start-up has finished: the page may load and call it.
  void set_ready();
  // At exit: the window process ends with the link.
  void stop();
  // When start-up fails: the window process is ended and gone before this returns, so that a
  // window it was about to map cannot take the focus from the dialog shown next.
  void stop_now();
  // Whether a window process runs now (for the tests' figures and logs).
  bool running() const { return link_ != nullptr; }

  // Any thread.
  void emit(std::string_view name, const nlohmann::json& payload) override;

 private:
  void start();
  void on_message(const nlohmann::json& message);
  void on_closed();
  void deliver(const std::string& name, const nlohmann::json& payload);
  void answer(std::uint64_t generation, const nlohmann::json& id, const CommandResult& result);

  web_host::CommandRouter& router_;
  AgentLog& log_;
  WindowProcessOptions options_;
  std::unique_ptr<WindowLink> link_;
  GSubprocess* process_ = nullptr;
  // Counts window processes, so that an answer for an earlier one is dropped.
  std::uint64_t generation_ = 0;
  web_host::PendingEvents pending_;
  bool ready_ = false;
  // A show was asked for and the window has not said it is shown since.
  bool show_wanted_ = false;
  // The window process is ending: events wait for the next one.
  bool releasing_ = false;
  bool stopped_ = false;
  std::thread::id main_thread_;
};

// corvane-agent-window beside the running executable.
std::filesystem::path window_program_beside_agent();

}  // namespace corvane::desktop
