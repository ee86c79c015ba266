#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <string>
#include <vector>

#include "platform/call_programs.h"
#include "platform/capture_tracker.h"
#include "platform/capture_watch.h"

namespace corvane::platform {

// One audio session on a capture endpoint, as a system that lists them (Core Audio) tells it.
struct CaptureSession {
  bool active = false;           // streaming now, not merely open
  std::uint32_t process_id = 0;  // 0: the system's own
  std::string program;           // the process's executable, as far as it can be read
};

// Lists the sessions of every capture endpoint in use; the reason when there is none to list
// (no capture endpoint, the audio service refused).
class CaptureSessionLister {
 public:
  virtual ~CaptureSessionLister() = default;
  virtual std::expected<std::vector<CaptureSession>, std::string> list() = 0;
  // Whether the system promised, at the last reading, to tell of every change to what it listed
  // (a new session, a session's state); the list is then read again on those notices.
  virtual bool notifies() const { return false; }
};

// Capture activity from polling a session list: capturing while some active session belongs to a
// program of somebody's (not the system's, not this process) whose captures count. Thread-safe:
// one thread polls, any thread reads.
class CaptureSessionPoller {
 public:
  CaptureSessionPoller(CaptureSessionLister& lister, std::uint32_t own_process_id)
      : lister_(lister), own_process_id_(own_process_id) {}

  // One reading of the list, taken at `now` (a boot_time() reading).
  void poll(std::chrono::nanoseconds now);
  // What the last poll saw; the reason while no poll has succeeded since the last failure.
  std::expected<CaptureActivity, std::string> latest() const;
  void set_call_policy(CallPolicy policy);

 private:
  CaptureSessionLister& lister_;
  const std::uint32_t own_process_id_;
  mutable std::mutex mutex_;
  CaptureTracker tracker_;
  CallPolicy policy_;
  std::string unavailable_ = "capture state not read yet";
};

}  // namespace corvane::platform
