#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace corvane::testing {

// corvane-headless kept running (POSIX): requests are written one at a time and answers read by
// id; event lines are skipped. XDG_DATA_HOME is `data_home`, the "NAME=value" entries of `env`
// replace or add variables of this process's environment, and the agent's standard error is
// appended to data_home/stderr.txt.
class AgentProcess {
 public:
  AgentProcess(const std::filesystem::path& data_home, std::vector<std::string> env);
  ~AgentProcess();
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  // The answer ({"id", "ok"} or {"id", "err"}), or null when none came within `limit`.
  nlohmann::json call(const std::string& cmd, const nlohmann::json& args,
                      std::chrono::milliseconds limit = std::chrono::seconds{30});
  // The events ({"event", "payload"}) read so far while waiting for answers, in order.
  const std::vector<nlohmann::json>& events() const { return events_; }
  // Writes a request without waiting for its answer.
  void send(const std::string& cmd, const nlohmann::json& args);
  // Ends the input, as when the agent is quit, and waits for the exit; answers the exit code.
  int quit();
  // Ends the input and answers whether the process was gone within `limit` (it is polled for;
  // one still running is killed by the destructor).
  bool quit_within(std::chrono::milliseconds limit);
  // Sends `signal` (the input left open) and answers whether the process was gone within `limit`.
  bool signal_within(int signal, std::chrono::milliseconds limit);
  // Ends the process with SIGKILL, as a crash or a power cut would.
  void kill_now();

 private:
  bool gone_within(std::chrono::milliseconds limit);
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int next_id_ = 1;
  std::string buffer_;
  std::vector<nlohmann::json> events_;
};

}  // namespace corvane::testing
