#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/capture_session_poller.h"
#include "platform/capture_watch.h"
#include "util/stop_signal.h"

namespace corvane::platform {

// Capture activity from a session list read on a thread of its own: at once whenever the system
// tells of a change, else every `poll` while the system does not promise to tell (or cannot be
// read), and every `resync` when it does, should a notice be lost.
class CaptureSessionWatch {
 public:
  struct Periods {
    std::chrono::milliseconds poll{
        5'000};  // the lock detector's: a change is seen by its next tick
    std::chrono::milliseconds resync{60'000};
  };
  // What the watch's thread does before its first reading and after its last (joining and
  // leaving COM's apartment, dropping the lister's registrations).
  struct ThreadHooks {
    std::function<void()> begin;
    std::function<void()> end;
  };
  static constexpr std::chrono::milliseconds kFirstAnswerWait{2'000};

  CaptureSessionWatch(CaptureSessionLister& lister, std::uint32_t own_process_id, Periods periods,
                      ThreadHooks hooks = {});
  ~CaptureSessionWatch();
  CaptureSessionWatch(const CaptureSessionWatch&) = delete;
  CaptureSessionWatch& operator=(const CaptureSessionWatch&) = delete;

  // The state as last read; the first call starts the thread and waits for its first reading.
  std::expected<CaptureActivity, std::string> capture_activity();
  // Which programs count, from the next reading (made at once). Any thread.
  void set_call_policy(CallPolicy policy);
  // The session list or a session's state changed: read again now. Any thread.
  void changed();

  // One reading at `now` (a boot_time() reading); how long until the next one unless told of a
  // change. The thread's step, called directly by tests.
  std::chrono::milliseconds read(std::chrono::nanoseconds now);

 private:
  void run();

  CaptureSessionLister& lister_;
  const Periods periods_;
  const ThreadHooks hooks_;
  CaptureSessionPoller poller_;

  std::once_flag started_;
  std::mutex mutex_;
  std::condition_variable read_once_;
  bool read_ = false;
  // The thread's wait between readings: a signal of its own, linked under the watch's stop, that
  // a change notice also requests.
  StopSignal* nap_ = nullptr;
  std::atomic<bool> changed_{false};
  StopSignal stop_;
  std::thread thread_;
};

}  // namespace corvane::platform
