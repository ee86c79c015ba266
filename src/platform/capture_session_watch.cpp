#include "platform/capture_session_watch.h"

#include "platform/system_time.h"
#include "platform/thread_name.h"

#include <utility>

namespace corvane::platform {

CaptureSessionWatch::CaptureSessionWatch(CaptureSessionLister& lister, std::uint32_t own_process_id,
                                         Periods periods, ThreadHooks hooks)
    : lister_(lister),
      periods_(periods),
      hooks_(std::move(hooks)),
      poller_(lister, own_process_id) {}

CaptureSessionWatch::~CaptureSessionWatch() {
  stop_.request();
  if (thread_.joinable()) thread_.join();
}

std::expected<CaptureActivity, std::string> CaptureSessionWatch::capture_activity() {
  std::call_once(started_, [this] { thread_ = std::thread([this] { run(); }); });
  {
    std::unique_lock lock(mutex_);
    read_once_.wait_for(lock, kFirstAnswerWait, [this] { return read_; });
  }
  return poller_.latest();
}

void CaptureSessionWatch::set_call_policy(CallPolicy policy) {
  poller_.set_call_policy(std::move(policy));
  changed();
}

void CaptureSessionWatch::changed() {
  changed_.store(true);
  std::lock_guard lock(mutex_);
  if (nap_ != nullptr) nap_->request();
}

std::chrono::milliseconds CaptureSessionWatch::read(std::chrono::nanoseconds now) {
  poller_.poll(now);
  {
    std::lock_guard lock(mutex_);
    read_ = true;
  }
  read_once_.notify_all();
  // A list that could not be read promised nothing.
  return poller_.latest() && lister_.notifies() ? periods_.resync : periods_.poll;
}

void CaptureSessionWatch::run() {
  set_current_thread_name("capture-watch");
  if (hooks_.begin) hooks_.begin();
  while (!stop_.requested()) {
    // A notice that comes while the list is being read makes one more reading.
    changed_.store(false);
    const auto wait = read(boot_time());
    StopSignal nap;
    const StopSignal::Link on_stop(stop_, nap);
    {
      std::lock_guard lock(mutex_);
      nap_ = &nap;
    }
    if (!changed_.load()) nap.sleep_for(wait);
    std::lock_guard lock(mutex_);
    nap_ = nullptr;
  }
  if (hooks_.end) hooks_.end();
}

}  // namespace corvane::platform
