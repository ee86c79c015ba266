#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/stop_signal.h"

namespace corvane::platform {

// The process's long-running threads (the outbox syncer, the raw-input listener, the monitoring
// loops): started here under a name the system's tools show, told to stop through one stop
// signal, and joined before the exit handler does its own work.
class BackgroundWork {
 public:
  BackgroundWork() = default;
  ~BackgroundWork() { stop_and_join(); }
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;

  // Runs `body` on a new thread named `name`. The error is the system's reason the thread could
  // not be created; after stop_and_join nothing starts any more.
  std::expected<void, std::string> start(std::string name,
                                         std::function<void(const StopSignal&)> body);

  // Requested with the stop; each body is given it too.
  StopSignal& stop_signal() { return stop_signal_; }

  // Requests the stop and waits for every thread to end. Idempotent.
  void stop_and_join();

 private:
  struct Worker {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  // Joins the threads whose body has returned; called with mutex_ held.
  void reap_finished();

  std::mutex mutex_;
  StopSignal stop_signal_;
  std::vector<Worker> threads_;
};

}  // namespace corvane::platform
