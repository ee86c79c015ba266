#include "log/agent_log.h"

#include <string>

#include "platform/files.h"
#include "platform/system_clock.h"
#include "util/time_format.h"

namespace corvane {

std::string_view to_string(LogLevel level) {
  switch (level) {
    case LogLevel::Info:
      return "INFO";
    case LogLevel::Warn:
      return "WARN";
    case LogLevel::Error:
      return "ERROR";
  }
  return "INFO";
}

AgentLog::AgentLog(const Clock& clock, ConsoleWriter console)
    : clock_(clock), console_(std::move(console)) {
  if (!console_) console_ = [](std::string_view line) { platform::write_stderr(line); };
}

AgentLog::~AgentLog() {
  delete folder_.load();
}

bool AgentLog::set_folder(const std::filesystem::path& folder) {
  auto* candidate = new std::filesystem::path(folder);
  const std::filesystem::path* expected = nullptr;
  if (folder_.compare_exchange_strong(expected, candidate)) return true;
  delete candidate;
  return false;
}

const std::filesystem::path* AgentLog::folder() const {
  return folder_.load();
}

void AgentLog::write(LogLevel level, std::string_view module, std::string_view message) noexcept {
  try {
    const auto lvl = to_string(level);
    const auto now = clock_.now_utc();
    std::string file_line;
    file_line.reserve(48 + module.size() + message.size());
    file_line.append("[").append(format_rfc3339_utc(now)).append("] [");
    file_line.append(lvl).append("] [").append(module).append("] ").append(message).append("\n");

    std::string console_line;
    console_line.reserve(24 + module.size() + message.size());
    console_line.append("[").append(format_utc_clock(now)).append("] [");
    console_line.append(lvl).append("] ").append(module).append(": ").append(message).append("\n");
    console_(console_line);

    const auto* folder = folder_.load();
    if (folder == nullptr) return;
    const auto path = *folder / "agent.log";
    if (const auto size = platform::file_size(path); size && *size > kMaxLogBytes) {
      platform::replace_file(path, *folder / "agent.log.old");
    }
    platform::append_to_file(path, file_line);
  } catch (...) {
    // Logging never fails towards its caller.
  }
}

AgentLog& agent_log() {
  // Never destroyed: background threads may still log while the process exits.
  static AgentLog* log = new AgentLog(platform::system_clock());
  return *log;
}

}  // namespace corvane
