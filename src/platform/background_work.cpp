#include "platform/background_work.h"

#include <system_error>

#include "platform/thread_name.h"

namespace corvane::platform {

std::expected<void, std::string> BackgroundWork::start(
    std::string name, std::function<void(const StopSignal&)> body) {
  std::lock_guard lock(mutex_);
  if (stop_signal_.requested()) return std::unexpected(std::string("the agent is shutting down"));
  reap_finished();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  try {
    std::jthread thread([this, name = std::move(name), body = std::move(body), finished] {
      set_current_thread_name(name);
      body(stop_signal_);
      finished->store(true);
    });
    threads_.push_back({std::move(thread), std::move(finished)});
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

void BackgroundWork::reap_finished() {
  std::erase_if(threads_, [](Worker& worker) {
    if (!worker.finished->load()) return false;
    worker.thread.join();  // its body has returned; nothing is left to wait for
    return true;
  });
}

void BackgroundWork::stop_and_join() {
  std::vector<Worker> threads;
  {
    std::lock_guard lock(mutex_);
    stop_signal_.request();
    threads.swap(threads_);
  }
  for (auto& worker : threads) {
    if (worker.thread.joinable()) worker.thread.join();
  }
}

}  // namespace corvane::platform
