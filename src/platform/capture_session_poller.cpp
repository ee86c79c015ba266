#include "platform/capture_session_poller.h"

#include <utility>

namespace corvane::platform {

void CaptureSessionPoller::poll(std::chrono::nanoseconds now) {
  auto sessions = lister_.list();
  std::lock_guard lock(mutex_);
  if (!sessions) {
    unavailable_ = std::move(sessions.error());
    return;
  }
  std::vector<CapturingProgram> programs;
  for (const auto& session : *sessions) {
    // An open session that streams nothing is a program ready to record, not recording.
    if (!session.active || session.process_id == 0 || session.process_id == own_process_id_) {
      continue;
    }
    programs.push_back({session.program, counts_as_call(policy_, session.program)});
  }
  tracker_.observe(std::move(programs), now);
  unavailable_.clear();
}

void CaptureSessionPoller::set_call_policy(CallPolicy policy) {
  std::lock_guard lock(mutex_);
  policy_ = std::move(policy);
}

std::expected<CaptureActivity, std::string> CaptureSessionPoller::latest() const {
  std::lock_guard lock(mutex_);
  if (!unavailable_.empty()) return std::unexpected(unavailable_);
  return tracker_.state();
}

}  // namespace corvane::platform
