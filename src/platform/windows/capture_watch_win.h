#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/capture_session_poller.h"
#include "platform/capture_watch.h"
#include "util/stop_signal.h"

namespace corvane::platform {

// The sessions of every active capture endpoint, through Core Audio (IMMDeviceEnumerator, then
// each endpoint's IAudioSessionManager2). Call it on a thread that has joined COM's
// multithreaded apartment.
class CoreAudioSessionLister final : public CaptureSessionLister {
 public:
  std::expected<std::vector<CaptureSession>, std::string> list() override;
};

// Microphone capture on Windows: the capture endpoints' session lists, polled on a thread of its
// own every `poll_period` (the lock detector's period, so a change is seen by its next tick).
// Starts on first use; the first reading waits for the first poll.
class WindowsCaptureWatch final : public CaptureWatch {
 public:
  static constexpr std::chrono::milliseconds kPollPeriod{5'000};
  static constexpr std::chrono::milliseconds kFirstAnswerWait{2'000};

  explicit WindowsCaptureWatch(std::chrono::milliseconds poll_period = kPollPeriod);
  ~WindowsCaptureWatch() override;
  WindowsCaptureWatch(const WindowsCaptureWatch&) = delete;
  WindowsCaptureWatch& operator=(const WindowsCaptureWatch&) = delete;

  std::expected<CaptureActivity, std::string> capture_activity() override;

 private:
  void run();

  const std::chrono::milliseconds poll_period_;
  std::once_flag started_;
  CoreAudioSessionLister lister_;
  std::unique_ptr<CaptureSessionPoller> poller_;
  std::mutex mutex_;
  std::condition_variable polled_once_;
  bool polled_ = false;
  StopSignal stop_;
  std::thread thread_;
};

}  // namespace corvane::platform
