#include "util/stop_signal.h"

#include <algorithm>

namespace corvane {

void StopSignal::request() {
  // The callbacks run with this signal's mutex held, so that none can be unregistered (and what
  // it acts on be destroyed) in the meantime. Linked signals are thus locked parent before child.
  std::lock_guard lock(mutex_);
  if (requested_) return;
  requested_ = true;
  wake_.notify_all();
  for (Callback* callback : callbacks_)
    callback->action_();
}

bool StopSignal::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

bool StopSignal::sleep_for(std::chrono::nanoseconds timeout) const {
  std::unique_lock lock(mutex_);
  return wake_.wait_for(lock, timeout, [this] { return requested_; });
}

StopSignal::Callback::Callback(const StopSignal& signal, std::function<void()> action)
    : signal_(signal), action_(std::move(action)) {
  std::lock_guard lock(signal_.mutex_);
  if (signal_.requested_) {
    action_();
  } else {
    signal_.callbacks_.push_back(this);
  }
}

StopSignal::Callback::~Callback() {
  std::lock_guard lock(signal_.mutex_);
  std::erase(signal_.callbacks_, this);
}

}  // namespace corvane
