#include "platform/windows/capture_watch_win.h"

// clang-format off
#include <windows.h>
#include <audiopolicy.h>
#include <mmdeviceapi.h>
// clang-format on

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "platform/windows/wide_text.h"

namespace corvane::platform {

// Owns one COM reference. Named, not file-local: the lister's endpoints hold them.
template <typename T>
class AudioComRef {
 public:
  AudioComRef() = default;
  ~AudioComRef() { reset(); }
  AudioComRef(AudioComRef&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  AudioComRef& operator=(AudioComRef&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }
  T** out() { return &ptr_; }
  void** out_void() { return reinterpret_cast<void**>(&ptr_); }
  T* operator->() const { return ptr_; }
  T* get() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  void reset() {
    if (ptr_ != nullptr) std::exchange(ptr_, nullptr)->Release();
  }

 private:
  T* ptr_ = nullptr;
};

namespace {

std::string failure(const char* what, HRESULT hr) {
  return fmt::format("Core Audio: {} failed (0x{:08x})", what, static_cast<std::uint32_t>(hr));
}

// The executable of process `pid`, as the ignore lists name it; empty when it cannot be read
// (another user's elevated process).
std::string process_program(DWORD pid) {
  OwnedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) return {};
  std::wstring path(MAX_PATH, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  if (!QueryFullProcessImageNameW(process.get(), 0, path.data(), &size)) return {};
  path.resize(size);
  return from_wide(path);
}

class CoreAudioEndpoints final : public CaptureEndpoints {
 public:
  std::expected<std::vector<std::wstring>, std::string> active() override {
    AudioComRef<IMMDeviceEnumerator> enumerator;
    HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                  __uuidof(IMMDeviceEnumerator), enumerator.out_void());
    if (FAILED(hr)) return std::unexpected(failure("device enumerator", hr));
    AudioComRef<IMMDeviceCollection> devices;
    hr = enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, devices.out());
    if (FAILED(hr)) return std::unexpected(failure("capture endpoints", hr));
    UINT count = 0;
    hr = devices->GetCount(&count);
    if (FAILED(hr)) return std::unexpected(failure("capture endpoints", hr));
    std::vector<std::wstring> ids;
    for (UINT i = 0; i < count; ++i) {
      AudioComRef<IMMDevice> device;
      LPWSTR id = nullptr;
      // An endpoint that cannot be named is one that cannot be watched: nothing is promised.
      if (FAILED(devices->Item(i, device.out())) || FAILED(device->GetId(&id))) {
        ids.emplace_back();
        continue;
      }
      ids.emplace_back(id);
      CoTaskMemFree(id);
    }
    return ids;
  }

  IAudioSessionManager2* session_manager(const std::wstring& id) override {
    AudioComRef<IMMDeviceEnumerator> enumerator;
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                __uuidof(IMMDeviceEnumerator), enumerator.out_void()))) {
      return nullptr;
    }
    AudioComRef<IMMDevice> device;
    if (FAILED(enumerator->GetDevice(id.c_str(), device.out()))) return nullptr;
    IAudioSessionManager2* manager = nullptr;
    if (FAILED(device->Activate(__uuidof(IAudioSessionManager2), CLSCTX_ALL, nullptr,
                                reinterpret_cast<void**>(&manager)))) {
      return nullptr;
    }
    return manager;
  }
};

}  // namespace

CaptureEndpoints& core_audio_capture_endpoints() {
  static CoreAudioEndpoints endpoints;
  return endpoints;
}

// What Core Audio calls on its own threads: a new session on an endpoint, or a listed session
// whose state changed or that went away. Each notice only asks for a new reading; the lister's
// `release` silences it before it is let go, and Core Audio may hold it a little longer.
struct CoreAudioSessionLister::Sinks final : IAudioSessionNotification, IAudioSessionEvents {
  explicit Sinks(std::function<void()> changed) : changed_(std::move(changed)) {}

  void silence() {
    std::lock_guard lock(mutex_);
    changed_ = nullptr;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IAudioSessionNotification)) {
      *out = static_cast<IAudioSessionNotification*>(this);
    } else if (iid == __uuidof(IAudioSessionEvents)) {
      *out = static_cast<IAudioSessionEvents*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE OnSessionCreated(IAudioSessionControl*) override { return fire(); }
  HRESULT STDMETHODCALLTYPE OnStateChanged(AudioSessionState) override { return fire(); }
  HRESULT STDMETHODCALLTYPE OnSessionDisconnected(AudioSessionDisconnectReason) override {
    return fire();
  }
  HRESULT STDMETHODCALLTYPE OnDisplayNameChanged(LPCWSTR, LPCGUID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnIconPathChanged(LPCWSTR, LPCGUID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnSimpleVolumeChanged(float, WINBOOL, LPCGUID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnChannelVolumeChanged(DWORD, float[], DWORD, LPCGUID) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnGroupingParamChanged(LPCGUID, LPCGUID) override { return S_OK; }

 private:
  ~Sinks() = default;
  HRESULT fire() {
    std::lock_guard lock(mutex_);
    if (changed_) changed_();
    return S_OK;
  }

  std::atomic<ULONG> refs_{1};
  std::mutex mutex_;
  std::function<void()> changed_;
};

// One capture endpoint as last read: its session manager, whether it tells of new sessions, and
// the sessions it tells the state of.
struct CoreAudioSessionLister::Endpoint {
  std::wstring id;
  AudioComRef<IAudioSessionManager2> manager;
  bool tells_new_sessions = false;
  bool tells_every_state = false;
  std::vector<AudioComRef<IAudioSessionControl>> watched;

  void stop_watching_sessions(IAudioSessionEvents* sink) {
    for (auto& control : watched)
      control->UnregisterAudioSessionNotification(sink);
    watched.clear();
  }
  void drop(Sinks& sinks) {
    stop_watching_sessions(&sinks);
    if (tells_new_sessions) manager->UnregisterSessionNotification(&sinks);
    tells_new_sessions = false;
  }
};

namespace {

std::shared_ptr<CoreAudioSessionLister::Sinks> new_sinks(std::function<void()> changed) {
  return {new CoreAudioSessionLister::Sinks(std::move(changed)),
          [](CoreAudioSessionLister::Sinks* sinks) { sinks->Release(); }};
}

}  // namespace

CoreAudioSessionLister::CoreAudioSessionLister(std::function<void()> changed,
                                               CaptureEndpoints& endpoints)
    : changed_(std::move(changed)), source_(endpoints), sinks_(new_sinks(changed_)) {}

CoreAudioSessionLister::~CoreAudioSessionLister() {
  release();
}

void CoreAudioSessionLister::release() {
  for (auto& endpoint : endpoints_)
    endpoint.drop(*sinks_);
  endpoints_.clear();
  // Core Audio may still call the silenced sink; registrations from now on get a fresh one.
  sinks_->silence();
  sinks_ = new_sinks(changed_);
  notifying_ = false;
}

void CoreAudioSessionLister::list_sessions(Endpoint& endpoint,
                                           std::vector<CaptureSession>& sessions) {
  // Asked again each time, so that sessions gone stop being watched and new ones start.
  endpoint.stop_watching_sessions(sinks_.get());
  endpoint.tells_every_state = false;
  // Core Audio tells of new sessions only once their list has been asked for.
  AudioComRef<IAudioSessionEnumerator> listed;
  if (FAILED(endpoint.manager->GetSessionEnumerator(listed.out()))) return;
  int count = 0;
  if (FAILED(listed->GetCount(&count))) return;
  bool every_state = true;
  for (int i = 0; i < count; ++i) {
    AudioComRef<IAudioSessionControl> control;
    if (FAILED(listed->GetSession(i, control.out()))) {
      every_state = false;
      continue;
    }
    AudioSessionState state = AudioSessionStateInactive;
    if (FAILED(control->GetState(&state))) {
      every_state = false;
      continue;
    }
    CaptureSession session{state == AudioSessionStateActive, 0, {}};
    AudioComRef<IAudioSessionControl2> control2;
    if (SUCCEEDED(control->QueryInterface(__uuidof(IAudioSessionControl2), control2.out_void()))) {
      DWORD pid = 0;
      if (SUCCEEDED(control2->GetProcessId(&pid))) session.process_id = pid;
    }
    if (session.active && session.process_id != 0) {
      session.program = process_program(session.process_id);
    }
    sessions.push_back(session);
    if (SUCCEEDED(control->RegisterAudioSessionNotification(sinks_.get()))) {
      endpoint.watched.push_back(std::move(control));
    } else {
      every_state = false;
    }
  }
  endpoint.tells_every_state = every_state;
}

std::expected<std::vector<CaptureSession>, std::string> CoreAudioSessionLister::list() {
  notifying_ = false;
  auto ids = source_.active();
  if (!ids) return std::unexpected(std::move(ids.error()));
  if (ids->empty()) {
    release();
    return std::unexpected(std::string("Core Audio: no capture endpoint"));
  }

  // Endpoints seen before keep their manager and their request for notices.
  std::vector<Endpoint> current;
  for (auto& endpoint_id : *ids) {
    if (endpoint_id.empty()) continue;
    auto known = std::ranges::find(endpoints_, endpoint_id, &Endpoint::id);
    if (known != endpoints_.end()) {
      current.push_back(std::move(*known));
      endpoints_.erase(known);
      continue;
    }
    Endpoint endpoint{std::move(endpoint_id), {}, false, false, {}};
    *endpoint.manager.out() = source_.session_manager(endpoint.id);
    if (!endpoint.manager) continue;
    endpoint.tells_new_sessions =
        SUCCEEDED(endpoint.manager->RegisterSessionNotification(sinks_.get()));
    current.push_back(std::move(endpoint));
  }
  for (auto& gone : endpoints_)
    gone.drop(*sinks_);
  endpoints_ = std::move(current);

  std::vector<CaptureSession> sessions;
  bool notifying = endpoints_.size() == ids->size();
  for (auto& endpoint : endpoints_) {
    list_sessions(endpoint, sessions);
    notifying = notifying && endpoint.tells_new_sessions && endpoint.tells_every_state;
  }
  notifying_ = notifying;
  return sessions;
}

WindowsCaptureWatch::WindowsCaptureWatch(CaptureSessionWatch::Periods periods)
    : lister_([this] { watch_.changed(); }),
      watch_(lister_, static_cast<std::uint32_t>(GetCurrentProcessId()), periods,
             {[this] { joined_ = CoInitializeEx(nullptr, COINIT_MULTITHREADED); },
              [this] {
                lister_.release();
                if (SUCCEEDED(joined_)) CoUninitialize();
              }}) {}

std::expected<CaptureActivity, std::string> WindowsCaptureWatch::capture_activity() {
  return watch_.capture_activity();
}

}  // namespace corvane::platform
