#include "commands/command_table.h"

#include <fmt/format.h>

#include <memory>
#include <system_error>
#include <thread>

namespace corvane {
namespace {

// Command bodies report failures as values; an escaped exception is a bug, answered as an error
// rather than ending the process.
CommandResult run_guarded(const std::function<CommandResult(const CommandArgs&)>& handler,
                          const CommandArgs& args) {
  try {
    return handler(args);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Internal error: {}", e.what()));
  }
}

std::string shutting_down_text(std::string_view command) {
  return fmt::format("Command {} refused: the agent is shutting down", command);
}

}  // namespace

const std::string& CommandArgs::operator[](std::string_view name) const {
  static const std::string kEmpty;
  const auto it = values_.find(name);
  return it == values_.end() ? kEmpty : it->second;
}

CommandTable::ThreadStarter CommandTable::default_thread_starter() {
  return [](std::function<void()> work) { return std::thread(std::move(work)); };
}

CommandTable::CommandTable(ThreadStarter start_thread) : start_thread_(std::move(start_thread)) {}

CommandTable::~CommandTable() {
  shut_down();
}

void CommandTable::add(CommandSpec spec) {
  auto name = spec.name;
  commands_.insert_or_assign(std::move(name), std::move(spec));
}

bool CommandTable::contains(std::string_view name) const {
  return commands_.contains(name);
}

void CommandTable::dispatch(std::string_view name, const nlohmann::json& args, Reply reply) {
  bool closed = false;
  {
    std::lock_guard lock(mutex_);
    closed = closed_;
  }
  if (closed) {
    reply(std::unexpected(shutting_down_text(name)));
    return;
  }
  const auto it = commands_.find(name);
  if (it == commands_.end()) {
    reply(std::unexpected(fmt::format("Unknown command: {}", name)));
    return;
  }
  const CommandSpec& spec = it->second;
  CommandArgs values;
  for (const auto& declared : spec.args) {
    // "name?": the argument may be missing or null, which the command reads as empty text.
    const bool optional = declared.ends_with('?');
    const std::string arg = optional ? declared.substr(0, declared.size() - 1) : declared;
    const auto member = args.is_object() ? args.find(arg) : args.end();
    if (optional && (member == args.end() || member->is_null())) continue;
    if (member == args.end()) {
      reply(std::unexpected(
          fmt::format("invalid args for command {}: missing required key {}", spec.name, arg)));
      return;
    }
    if (!member->is_string()) {
      reply(std::unexpected(fmt::format("invalid args for command {}: argument {} must be a string",
                                        spec.name, arg)));
      return;
    }
    values.set(arg, member->get<std::string>());
  }
  values.set_cancel(&stop_);

  if (spec.mode == RunMode::Direct) {
    reply(run_guarded(spec.handler, values));
    return;
  }
  std::string start_error;
  // The reply is shared so that it is still here to answer when the thread cannot start.
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      // Shut down since the check above: only workers started before it are waited for.
      start_error = shutting_down_text(spec.name);
    } else {
      reap_finished();
      ++running_;
      const auto key = next_worker_++;
      try {
        // The worker's entry exists before the thread can look for it: both happen under mutex_.
        workers_[key].command = spec.name;
        workers_[key].thread = start_thread_(
            [this, key, handler = spec.handler, values = std::move(values), shared_reply] {
              (*shared_reply)(run_guarded(handler, values));
              std::lock_guard lock(mutex_);
              workers_[key].done = true;
              if (--running_ == 0) idle_.notify_all();
            });
        return;
      } catch (const std::system_error& e) {
        workers_.erase(key);
        if (--running_ == 0) idle_.notify_all();
        // Answered below, outside the lock: the reply may write to the channel.
        start_error = fmt::format("Could not start command {}: {}", spec.name, e.what());
      }
    }
  }
  (*shared_reply)(std::unexpected(std::move(start_error)));
}

void CommandTable::reap_finished() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->second.done) {
      it->second.thread.join();  // it has nothing left to do but return
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void CommandTable::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0; });
  reap_finished();
}

std::vector<std::string> CommandTable::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  std::vector<std::string> running;
  for (const auto& [key, worker] : workers_)
    if (!worker.done) running.push_back(worker.command);
  return running;
}

std::vector<std::string> CommandTable::shut_down(std::chrono::milliseconds wind_down) {
  const auto deadline = std::chrono::steady_clock::now() + wind_down;
  close();
  stop_.request();
  std::unique_lock lock(mutex_);
  idle_.wait_until(lock, deadline, [this] { return running_ == 0; });
  reap_finished();
  std::vector<std::string> still_running;
  for (const auto& [key, worker] : workers_)
    if (!worker.done) still_running.push_back(worker.command);
  return still_running;
}

void CommandTable::shut_down() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  stop_.request();
  wait_idle();
}

}  // namespace corvane
