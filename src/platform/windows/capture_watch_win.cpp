#include "platform/windows/capture_watch_win.h"

// clang-format off
#include <windows.h>
#include <audiopolicy.h>
#include <mmdeviceapi.h>
// clang-format on

#include <fmt/format.h>

#include "platform/system_time.h"
#include "platform/thread_name.h"

namespace corvane::platform {
namespace {

// Owns one COM reference.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() {
    if (ptr_ != nullptr) ptr_->Release();
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  T** out() { return &ptr_; }
  void** out_void() { return reinterpret_cast<void**>(&ptr_); }
  T* operator->() const { return ptr_; }
  T* get() const { return ptr_; }

 private:
  T* ptr_ = nullptr;
};

std::string failure(const char* what, HRESULT hr) {
  return fmt::format("Core Audio: {} failed (0x{:08x})", what, static_cast<std::uint32_t>(hr));
}

// The sessions of one endpoint; an endpoint that will not list them adds none.
void add_sessions(IMMDevice* device, std::vector<CaptureSession>& sessions) {
  ComRef<IAudioSessionManager2> manager;
  if (FAILED(device->Activate(__uuidof(IAudioSessionManager2), CLSCTX_ALL, nullptr,
                              manager.out_void()))) {
    return;
  }
  ComRef<IAudioSessionEnumerator> listed;
  if (FAILED(manager->GetSessionEnumerator(listed.out()))) return;
  int count = 0;
  if (FAILED(listed->GetCount(&count))) return;
  for (int i = 0; i < count; ++i) {
    ComRef<IAudioSessionControl> control;
    if (FAILED(listed->GetSession(i, control.out()))) continue;
    AudioSessionState state = AudioSessionStateInactive;
    if (FAILED(control->GetState(&state))) continue;
    CaptureSession session{state == AudioSessionStateActive, 0};
    ComRef<IAudioSessionControl2> control2;
    if (SUCCEEDED(control->QueryInterface(__uuidof(IAudioSessionControl2), control2.out_void()))) {
      DWORD pid = 0;
      if (SUCCEEDED(control2->GetProcessId(&pid))) session.process_id = pid;
    }
    sessions.push_back(session);
  }
}

}  // namespace

std::expected<std::vector<CaptureSession>, std::string> CoreAudioSessionLister::list() {
  ComRef<IMMDeviceEnumerator> enumerator;
  HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                __uuidof(IMMDeviceEnumerator), enumerator.out_void());
  if (FAILED(hr)) return std::unexpected(failure("device enumerator", hr));
  ComRef<IMMDeviceCollection> devices;
  hr = enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, devices.out());
  if (FAILED(hr)) return std::unexpected(failure("capture endpoints", hr));
  UINT count = 0;
  hr = devices->GetCount(&count);
  if (FAILED(hr)) return std::unexpected(failure("capture endpoints", hr));
  if (count == 0) return std::unexpected(std::string("Core Audio: no capture endpoint"));
  std::vector<CaptureSession> sessions;
  for (UINT i = 0; i < count; ++i) {
    ComRef<IMMDevice> device;
    if (SUCCEEDED(devices->Item(i, device.out()))) add_sessions(device.get(), sessions);
  }
  return sessions;
}

WindowsCaptureWatch::WindowsCaptureWatch(std::chrono::milliseconds poll_period)
    : poll_period_(poll_period),
      poller_(std::make_unique<CaptureSessionPoller>(
          lister_, static_cast<std::uint32_t>(GetCurrentProcessId()))) {}

WindowsCaptureWatch::~WindowsCaptureWatch() {
  if (thread_.joinable()) {
    stop_.request();
    thread_.join();
  }
}

std::expected<CaptureActivity, std::string> WindowsCaptureWatch::capture_activity() {
  std::call_once(started_, [this] { thread_ = std::thread([this] { run(); }); });
  {
    std::unique_lock lock(mutex_);
    polled_once_.wait_for(lock, kFirstAnswerWait, [this] { return polled_; });
  }
  return poller_->latest();
}

void WindowsCaptureWatch::run() {
  set_current_thread_name("capture-watch");
  const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  do {
    poller_->poll(boot_time());
    {
      std::lock_guard lock(mutex_);
      polled_ = true;
    }
    polled_once_.notify_all();
  } while (!stop_.sleep_for(poll_period_));
  if (SUCCEEDED(joined)) CoUninitialize();
}

}  // namespace corvane::platform
