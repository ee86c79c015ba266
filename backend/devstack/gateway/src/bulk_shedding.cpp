#include "bulk_shedding.hpp"

namespace gateway {

BulkShedding::BulkShedding(int queue_bound)
    : queue_bound_(queue_bound), random_(std::random_device{}()) {}

std::optional<int> BulkShedding::retry_after(const PgPool& pool) {
  if (queue_bound_ <= 0 || pool.waiting() < queue_bound_) return std::nullopt;
  std::lock_guard lock(mutex_);
  return std::uniform_int_distribution<int>(kMinRetryAfterSeconds, kMaxRetryAfterSeconds)(random_);
}

}  // namespace gateway
