#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/capture_session_poller.h"
#include "platform/capture_session_watch.h"
#include "platform/capture_watch.h"

struct IMMDevice;

namespace corvane::platform {

// The sessions of every active capture endpoint, through Core Audio (IMMDeviceEnumerator, then
// each endpoint's IAudioSessionManager2). Each reading also asks to be told of what changes the
// answer: new sessions on the endpoints (IAudioSessionNotification) and the state of those listed
// (IAudioSessionEvents); `changed` is then called, from a thread of Core Audio's. Use it on one
// thread that has joined COM's multithreaded apartment, and `release` it there before leaving.
class CoreAudioSessionLister final : public CaptureSessionLister {
 public:
  explicit CoreAudioSessionLister(std::function<void()> changed = {});
  ~CoreAudioSessionLister() override;
  CoreAudioSessionLister(const CoreAudioSessionLister&) = delete;
  CoreAudioSessionLister& operator=(const CoreAudioSessionLister&) = delete;

  std::expected<std::vector<CaptureSession>, std::string> list() override;
  // Whether every endpoint and session of the last reading promised its notices.
  bool notifies() const override { return notifying_; }
  // Withdraws every request for notices.
  void release();

  struct Sinks;
  struct Endpoint;

 private:
  void list_sessions(Endpoint& endpoint, std::vector<CaptureSession>& sessions);

  std::shared_ptr<Sinks> sinks_;
  std::vector<Endpoint> endpoints_;
  bool notifying_ = false;
};

// Microphone capture on Windows: the capture endpoints' session lists, read on a thread of its own
// when Core Audio tells of a change, at a slow resync besides, and at the lock detector's period
// where it does not tell (or there is nothing to read). Starts on first use; the first reading
// waits for the first list.
class WindowsCaptureWatch final : public CaptureWatch {
 public:
  explicit WindowsCaptureWatch(CaptureSessionWatch::Periods periods = {});

  std::expected<CaptureActivity, std::string> capture_activity() override;

 private:
  long joined_ = -1;  // the watch thread's entry into COM (an HRESULT)
  CoreAudioSessionLister lister_;
  CaptureSessionWatch watch_;
};

}  // namespace corvane::platform
