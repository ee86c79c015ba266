#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "log/agent_log.h"
#include "platform/system_clock.h"
#include "util/clock.h"

namespace corvane::testing {

// An agent log whose console lines the test reads back as "LEVEL module: message".
class CapturedLog {
 public:
  explicit CapturedLog(const Clock& clock = platform::system_clock())
      : log_(clock, [this](std::string_view line) {
          // "[HH:MM:SS] [LEVEL] module: message\n" is kept as "LEVEL module: message".
          std::string text(line.substr(line.find("] [") + 3));
          text.erase(text.find("] "), 1);
          if (!text.empty() && text.back() == '\n') text.pop_back();
          std::lock_guard lock(mutex_);
          lines_.push_back(std::move(text));
        }) {}

  AgentLog& log() { return log_; }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void reset() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  AgentLog log_;
};

}  // namespace corvane::testing
