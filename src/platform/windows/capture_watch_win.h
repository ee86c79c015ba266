#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/capture_session_poller.h"
#include "platform/capture_session_watch.h"
#include "platform/capture_watch.h"

struct IAudioSessionManager2;

namespace corvane::platform {

// The capture endpoints to read the sessions of. The system's are Core Audio's
// (`core_audio_capture_endpoints`); tests give endpoints that come and go.
class CaptureEndpoints {
 public:
  virtual ~CaptureEndpoints() = default;
  // The ids of the active capture endpoints; the reason when they cannot be listed.
  virtual std::expected<std::vector<std::wstring>, std::string> active() = 0;
  // A new reference to the session manager of the endpoint `id`; null when it cannot be had.
  virtual IAudioSessionManager2* session_manager(const std::wstring& id) = 0;
};

// Core Audio's (IMMDeviceEnumerator): stateless, for any thread in COM's multithreaded apartment.
CaptureEndpoints& core_audio_capture_endpoints();

// The sessions of every active capture endpoint, through each endpoint's IAudioSessionManager2.
// Each reading also asks to be told of what changes the answer: new sessions on the endpoints
// (IAudioSessionNotification) and the state of those listed (IAudioSessionEvents); `changed` is
// then called, from a thread of Core Audio's. Use it on one thread that has joined COM's
// multithreaded apartment, and `release` it there before leaving.
class CoreAudioSessionLister final : public CaptureSessionLister {
 public:
  explicit CoreAudioSessionLister(std::function<void()> changed = {},
                                  CaptureEndpoints& endpoints = core_audio_capture_endpoints());
  ~CoreAudioSessionLister() override;
  CoreAudioSessionLister(const CoreAudioSessionLister&) = delete;
  CoreAudioSessionLister& operator=(const CoreAudioSessionLister&) = delete;

  std::expected<std::vector<CaptureSession>, std::string> list() override;
  // Whether every endpoint and session of the last reading promised its notices.
  bool notifies() const override { return notifying_; }
  // Withdraws every request for notices. Notices already asked for are silenced; later readings
  // ask again with a sink of their own.
  void release();

  struct Sinks;
  struct Endpoint;

 private:
  void list_sessions(Endpoint& endpoint, std::vector<CaptureSession>& sessions);

  std::function<void()> changed_;
  CaptureEndpoints& source_;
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
  void set_call_policy(CallPolicy policy) override { watch_.set_call_policy(std::move(policy)); }

 private:
  long joined_ = -1;  // the watch thread's entry into COM (an HRESULT)
  CoreAudioSessionLister lister_;
  CaptureSessionWatch watch_;
};

}  // namespace corvane::platform
