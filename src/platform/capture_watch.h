#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "platform/call_programs.h"

namespace corvane::platform {

// A program capturing from a microphone now, and whether its capture may mean a call.
struct CapturingProgram {
  std::string name;
  bool counts = false;

  friend bool operator==(const CapturingProgram&, const CapturingProgram&) = default;
};

// Whether any program whose capture counts is capturing from a microphone, and since when. Sound
// is never read: only which programs hold a capture open.
struct CaptureActivity {
  bool capturing = false;
  // The boot_time() reading at which the state last changed: the start of the capture while
  // capturing, the end of the last one otherwise; zero when no capture has been seen.
  std::chrono::nanoseconds since{0};
  // Every program capturing now, those that do not count included (for the agent status).
  std::vector<CapturingProgram> programs;

  friend bool operator==(const CaptureActivity&, const CaptureActivity&) = default;
};

class CaptureWatch {
 public:
  virtual ~CaptureWatch() = default;
  // The capture state as last seen; the reason when this workstation cannot tell (no sound
  // server, access refused). Cheap: it reads what a watch of its own keeps up to date.
  virtual std::expected<CaptureActivity, std::string> capture_activity() = 0;
  // Which programs' captures count, from the next reading on. Any thread.
  virtual void set_call_policy(CallPolicy policy) = 0;
};

}  // namespace corvane::platform
