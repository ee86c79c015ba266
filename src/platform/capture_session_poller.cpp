#include "platform/capture_session_poller.h"

#include <algorithm>

namespace corvane::platform {

void CaptureSessionPoller::poll(std::chrono::nanoseconds now) {
  auto sessions = lister_.list();
  std::lock_guard lock(mutex_);
  if (!sessions) {
    unavailable_ = std::move(sessions.error());
    return;
  }
  const bool capturing = std::ranges::any_of(*sessions, [this](const CaptureSession& session) {
    return session.active && session.process_id != own_process_id_;
  });
  tracker_.observe(capturing, now);
  unavailable_.clear();
}

std::expected<CaptureActivity, std::string> CaptureSessionPoller::latest() const {
  std::lock_guard lock(mutex_);
  if (!unavailable_.empty()) return std::unexpected(unavailable_);
  return tracker_.state();
}

}  // namespace corvane::platform
