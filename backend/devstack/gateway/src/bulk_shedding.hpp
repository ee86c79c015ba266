#pragma once

#include <mutex>
#include <optional>
#include <random>

#include "pg_pool.hpp"

namespace gateway {

// Sheds bulk inserts while PostgreSQL is behind: once `queue_bound` requests are waiting for a
// connection, a multi-row insert is answered 429 with a Retry-After of a few seconds (jittered,
// so that the workstations told to wait do not all come back on the same second) instead of
// joining the queue. Single rows (the live heartbeats, events and sessions of workstations that
// are up to date) still queue and go through: a fleet draining its backlogs takes whatever
// capacity the live traffic leaves. A bound of 0 sheds nothing.
class BulkShedding {
 public:
  static constexpr int kMinRetryAfterSeconds = 3;
  static constexpr int kMaxRetryAfterSeconds = 8;

  explicit BulkShedding(int queue_bound);

  // The Retry-After to answer a multi-row insert with, or nothing when it may join the queue.
  std::optional<int> retry_after(const PgPool& pool);

 private:
  int queue_bound_;
  std::mutex mutex_;
  std::minstd_rand random_;
};

}  // namespace gateway
