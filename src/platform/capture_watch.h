#pragma once

#include <chrono>
#include <expected>
#include <string>

namespace corvane::platform {

// Whether any application is capturing from a microphone, and since when. Only that fact is
// read: never sound, never which application captures.
struct CaptureActivity {
  bool capturing = false;
  // The boot_time() reading at which the state last changed: the start of the capture while
  // capturing, the end of the last one otherwise; zero when no capture has been seen.
  std::chrono::nanoseconds since{0};

  friend bool operator==(const CaptureActivity&, const CaptureActivity&) = default;
};

class CaptureWatch {
 public:
  virtual ~CaptureWatch() = default;
  // The capture state as last seen; the reason when this workstation cannot tell (no sound
  // server, access refused). Cheap: it reads what a watch of its own keeps up to date.
  virtual std::expected<CaptureActivity, std::string> capture_activity() = 0;
};

}  // namespace corvane::platform
