#include "monitoring/heartbeat_counters.h"

namespace corvane {
namespace {

std::atomic<HeartbeatCounters*> g_published{nullptr};

}  // namespace

bool publish_heartbeat_counters(std::shared_ptr<HeartbeatCounters> counters) {
  // The cell keeps its own reference for the rest of the process.
  static std::shared_ptr<HeartbeatCounters> keep;
  HeartbeatCounters* expected = nullptr;
  if (!g_published.compare_exchange_strong(expected, counters.get())) return false;
  keep = std::move(counters);
  return true;
}

HeartbeatCounters* published_heartbeat_counters() {
  return g_published.load();
}

}  // namespace corvane
