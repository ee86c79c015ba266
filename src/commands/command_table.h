#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util/stop_signal.h"

namespace corvane {

using CommandResult = std::expected<nlohmann::ordered_json, std::string>;

// The string arguments a command declared, already checked to be present, and the stop asked of
// the command when the agent ends.
class CommandArgs {
 public:
  const std::string& operator[](std::string_view name) const;
  void set(std::string name, std::string value) {
    values_.insert_or_assign(std::move(name), std::move(value));
  }
  // Requested at exit: a long command (an export) ends early, leaving nothing half-written. None
  // when the command is not run by a table.
  const StopSignal* cancel() const { return cancel_; }
  void set_cancel(const StopSignal* cancel) { cancel_ = cancel; }

 private:
  std::map<std::string, std::string, std::less<>> values_;
  const StopSignal* cancel_ = nullptr;
};

enum class RunMode {
  Direct,  // answered inline: local state only, must stay short
  Async,   // runs on a worker of its own, may wait on the network
};

struct CommandSpec {
  std::string name;
  // Required string arguments; a name ending in "?" may also be missing or null.
  std::vector<std::string> args;
  RunMode mode = RunMode::Direct;
  std::function<CommandResult(const CommandArgs&)> handler;
};

// The table of named commands the interface (or the headless shell) calls, independent of the
// transport that carries the calls. Dispatch checks the declared arguments before any command code
// runs; async commands each get a worker thread so that none delays another or a direct command.
class CommandTable {
 public:
  using Reply = std::function<void(CommandResult)>;

  // Starts a worker thread running `work`; throws std::system_error when the system refuses.
  using ThreadStarter = std::function<std::thread(std::function<void()> work)>;

  explicit CommandTable(ThreadStarter start_thread = default_thread_starter());
  ~CommandTable();
  CommandTable(const CommandTable&) = delete;
  CommandTable& operator=(const CommandTable&) = delete;

  void add(CommandSpec spec);
  bool contains(std::string_view name) const;

  // Answers through `reply` exactly once: inline for direct commands and refused calls, from the
  // worker thread for async ones.
  void dispatch(std::string_view name, const nlohmann::json& args, Reply reply);

  // Blocks until every async command started so far has replied and its thread has ended.
  void wait_idle();

  // Refuses every later call and returns the commands running now. shut_down does the same; the
  // exit handler calls this first, before the stop that ends every request, so that the commands
  // that stop cuts short are named even when they finish before shut_down looks.
  std::vector<std::string> close();
  // At exit: every later call is refused, the running commands are asked to stop (see
  // CommandArgs::cancel; their requests end with it), and this returns once each has replied and
  // its thread has ended, or once `wind_down` has passed, whichever comes first, with the commands
  // still running then: the destructor waits for them, never detaches them. Idempotent.
  std::vector<std::string> shut_down(std::chrono::milliseconds wind_down);
  // The same without a limit.
  void shut_down();
  // Requested by shut_down.
  const StopSignal& stopping() const { return stop_; }

 private:
  struct Worker {
    std::thread thread;
    std::string command;
    bool done = false;
  };
  static ThreadStarter default_thread_starter();
  // Joins the workers that have finished; called with mutex_ held.
  void reap_finished();

  ThreadStarter start_thread_;
  std::map<std::string, CommandSpec, std::less<>> commands_;
  StopSignal stop_;
  std::mutex mutex_;
  bool closed_ = false;
  std::condition_variable idle_;
  int running_ = 0;
  // Workers are joined, never detached, so that nothing of theirs (thread-local state of the
  // libraries they used) outlives the table.
  std::map<std::uint64_t, Worker> workers_;
  std::uint64_t next_worker_ = 0;
};

}  // namespace corvane
