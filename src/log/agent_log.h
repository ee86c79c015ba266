#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "util/clock.h"

namespace corvane {

enum class LogLevel { Info, Warn, Error };

std::string_view to_string(LogLevel level);

// The agent's diagnostic log: every line goes to the console and, once the folder is known, to
// "agent.log" there, rotated to "agent.log.old" when the file grows past kMaxLogBytes. Each line
// opens, appends and closes the file, so lines are never buffered and concurrent writers each
// land whole. Nothing here ever reports a failure.
class AgentLog {
 public:
  static constexpr std::uintmax_t kMaxLogBytes = 5'242'880;

  using ConsoleWriter = std::function<void(std::string_view)>;

  explicit AgentLog(const Clock& clock, ConsoleWriter console = {});
  ~AgentLog();
  AgentLog(const AgentLog&) = delete;
  AgentLog& operator=(const AgentLog&) = delete;

  // Write-once: the first folder stays for the life of the log. Returns whether this call set it.
  bool set_folder(const std::filesystem::path& folder);
  const std::filesystem::path* folder() const;

  void write(LogLevel level, std::string_view module, std::string_view message) noexcept;

 private:
  const Clock& clock_;
  ConsoleWriter console_;
  std::atomic<const std::filesystem::path*> folder_{nullptr};
};

// The process's own log, writing its console lines to the standard error stream. Only a shell's
// entry point reaches for it; everything else is handed the log it writes to.
AgentLog& agent_log();

}  // namespace corvane
