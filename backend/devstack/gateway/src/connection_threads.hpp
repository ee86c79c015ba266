#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

namespace gateway {

// The server's task queue: one thread per open connection, started when no thread is free, up to
// `max_threads`; past that, connections wait for a thread. A connection holds its thread while it
// waits for the next request of a kept-alive connection or for the rest of a slow request, so a
// fixed handful of threads lets a few idle clients stall every other one. The database pools stay
// small: a thread takes a database connection only while it runs a request.
class ConnectionThreads final : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(std::size_t max_threads) : max_threads_(max_threads) {}
  ~ConnectionThreads() override { shutdown(); }
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  void enqueue(std::function<void()> task) override;
  void shutdown() override;

 private:
  void work();

  const std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  std::size_t free_threads_ = 0;
  bool stopping_ = false;
};

}  // namespace gateway
