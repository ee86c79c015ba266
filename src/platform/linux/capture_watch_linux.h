#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture_tracker.h"
#include "platform/capture_watch.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_time_event;

namespace corvane::platform {

// Microphone capture as the sound server (PulseAudio, or PipeWire serving the pulse protocol)
// tells it: a source output of a client program (not one of the server's own modules: loopback,
// echo-cancel, remap, combine), not corked, on a source that is not the monitor of a sink
// (recording what the speakers play is no call), from a process other than this one; it counts
// when its program is on no ignore list (see call_programs.h). The server
// is found as every client finds it (PULSE_SERVER, else the user's runtime folder) and is never
// started for us. Its change notices keep the state current; it is read again every
// `resync_period` as well, and a server that is gone is looked for again at that period. The watch
// starts on first use, on a thread of its own.
class PulseCaptureWatch final : public CaptureWatch {
 public:
  static constexpr std::chrono::milliseconds kResyncPeriod{60'000};
  // How long the first reading waits for the server's first answer.
  static constexpr std::chrono::milliseconds kFirstAnswerWait{2'000};

  explicit PulseCaptureWatch(std::chrono::milliseconds resync_period = kResyncPeriod);
  ~PulseCaptureWatch() override;
  PulseCaptureWatch(const PulseCaptureWatch&) = delete;
  PulseCaptureWatch& operator=(const PulseCaptureWatch&) = delete;

  std::expected<CaptureActivity, std::string> capture_activity() override;
  void set_call_policy(CallPolicy policy) override;

  struct Reading;
  // A capturing client's executable and the name it gave itself, as it told the server.
  struct Program {
    std::string binary;
    std::string name;
  };

 private:
  void start();
  // These run on the watch's thread (or with its loop locked).
  void connect();
  void drop_context();
  void request_reading();
  void reading_done(const std::vector<Program>& programs);
  void fail(std::string reason);
  void arm_resync();
  static void on_state(pa_context* context, void* self);
  static void on_resync(void* self);

  const std::chrono::milliseconds resync_period_;
  std::once_flag started_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_time_event* resync_ = nullptr;
  std::unique_ptr<Reading> reading_in_flight_;
  bool reading_ = false;     // a reading is on its way
  bool read_again_ = false;  // something changed while it was

  std::mutex mutex_;
  std::condition_variable answered_;
  bool settled_ = false;  // the server answered, or could not be reached, at least once
  CaptureTracker tracker_;
  CallPolicy policy_;
  std::optional<std::string> unavailable_;
};

}  // namespace corvane::platform
