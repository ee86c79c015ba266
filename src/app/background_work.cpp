#include "app/background_work.h"

#include <system_error>

#include "platform/thread_name.h"

namespace corvane {

std::expected<void, std::string> BackgroundWork::start(std::string name,
                                                       std::function<void(std::stop_token)> body) {
  std::lock_guard lock(mutex_);
  if (stop_.stop_requested()) return std::unexpected(std::string("the agent is shutting down"));
  try {
    threads_.emplace_back(
        [name = std::move(name), body = std::move(body), token = stop_.get_token()] {
          platform::set_current_thread_name(name);
          body(token);
        });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

void BackgroundWork::stop_and_join() {
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(mutex_);
    stop_.request_stop();
    threads.swap(threads_);
  }
  for (auto& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace corvane
