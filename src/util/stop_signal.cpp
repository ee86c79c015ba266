#include "util/stop_signal.h"

#include <algorithm>

namespace corvane {

void StopSignal::request() {
  // The children are requested with this signal's mutex held, so that a Link cannot unlink (and
  // its child be destroyed) in the meantime. Locks are only ever taken parent before child.
  std::lock_guard lock(mutex_);
  if (requested_) return;
  requested_ = true;
  wake_.notify_all();
  for (StopSignal* child : children_)
    child->request();
}

bool StopSignal::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

bool StopSignal::sleep_for(std::chrono::nanoseconds timeout) const {
  std::unique_lock lock(mutex_);
  return wake_.wait_for(lock, timeout, [this] { return requested_; });
}

StopSignal::Link::Link(StopSignal& parent, StopSignal& child) : parent_(parent), child_(child) {
  std::lock_guard lock(parent_.mutex_);
  if (parent_.requested_) {
    child_.request();
  } else {
    parent_.children_.push_back(&child_);
  }
}

StopSignal::Link::~Link() {
  std::lock_guard lock(parent_.mutex_);
  std::erase(parent_.children_, &child_);
}

}  // namespace corvane
