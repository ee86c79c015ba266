#include "platform/windows/capture_watch_win.h"

// clang-format off
#include <windows.h>
#include <audiopolicy.h>
// clang-format on
#include <gtest/gtest.h>
#include <objbase.h>

#include <atomic>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace corvane::platform {
namespace {

// An endpoint's session manager with no session, holding the sink it was asked to tell of new
// sessions, so that the test can send the notice Core Audio would.
class FakeSessionManager final : public IAudioSessionManager2, IAudioSessionEnumerator {
 public:
  IAudioSessionNotification* sink = nullptr;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Lives on the test's stack: references are not counted.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE GetAudioSessionControl(LPCGUID, DWORD,
                                                   IAudioSessionControl**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetSimpleAudioVolume(LPCGUID, DWORD, ISimpleAudioVolume**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetSessionEnumerator(IAudioSessionEnumerator** out) override {
    *out = this;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RegisterSessionNotification(IAudioSessionNotification* s) override {
    if (sink != nullptr) return E_FAIL;
    sink = s;
    sink->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UnregisterSessionNotification(IAudioSessionNotification* s) override {
    if (s != sink) return E_INVALIDARG;
    std::exchange(sink, nullptr)->Release();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RegisterDuckNotification(LPCWSTR,
                                                     IAudioVolumeDuckNotification*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE UnregisterDuckNotification(IAudioVolumeDuckNotification*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetCount(int* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSession(int, IAudioSessionControl**) override { return E_FAIL; }
};

// Capture endpoints as the test plugs them in: a headset, one endpoint with `manager`.
struct FakeEndpoints final : CaptureEndpoints {
  std::expected<std::vector<std::wstring>, std::string> active() override { return ids; }
  IAudioSessionManager2* session_manager(const std::wstring&) override { return &manager; }

  std::vector<std::wstring> ids;
  FakeSessionManager manager;
};

// A desktop with no microphone, then a headset plugged in: the lister gave up its notices when
// there was no endpoint, and asks for them again, to be told, when one appears.
TEST(WindowsCaptureWatchTest, NoticesArriveFromAnEndpointThatAppearsAfterThereWasNone) {
  FakeEndpoints endpoints;
  std::atomic<int> notices{0};
  {
    CoreAudioSessionLister lister([&] { ++notices; }, endpoints);
    const auto none = lister.list();
    EXPECT_EQ(none, std::unexpected(std::string("Core Audio: no capture endpoint")));
    EXPECT_FALSE(lister.notifies());

    for (int plugged = 1; plugged <= 2; ++plugged) {
      endpoints.ids = {L"{0.0.1.00000000}.{headset}"};
      const auto sessions = lister.list();
      ASSERT_TRUE(sessions.has_value()) << sessions.error();
      EXPECT_TRUE(sessions->empty());
      EXPECT_TRUE(lister.notifies());
      ASSERT_NE(endpoints.manager.sink, nullptr);
      endpoints.manager.sink->OnSessionCreated(nullptr);
      EXPECT_EQ(notices.load(), plugged) << "a call starting on the headset is told at once";

      // Unplugged: its request is withdrawn, and it is plugged in again.
      endpoints.ids.clear();
      EXPECT_FALSE(lister.list().has_value());
      EXPECT_EQ(endpoints.manager.sink, nullptr);
    }
  }
  EXPECT_EQ(notices.load(), 2);
}

// Wine cannot capture sound, and on these machines has no capture endpoint at all: the real Core
// Audio calls must then answer "not available" with their reason, not fail or hang.
TEST(WindowsCaptureWatchTest, StartsAndAnswersOnWhateverEndpointsThereAre) {
  WindowsCaptureWatch watch;
  auto activity = watch.capture_activity();
  if (activity) {
    EXPECT_FALSE(activity->capturing) << "nothing captures during the test";
  } else {
    EXPECT_TRUE(activity.error().starts_with("Core Audio: ")) << activity.error();
  }
  // Asked again, it answers from the same watch.
  EXPECT_EQ(watch.capture_activity().has_value(), activity.has_value());
}

// Where there is something to list, each session and endpoint is asked for its notices, and
// they are withdrawn before the thread leaves COM; where there is nothing, nothing is promised.
TEST(WindowsCaptureWatchTest, TheSessionListerAnswersAndAsksForNoticesWhereThereAreEndpoints) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    CoreAudioSessionLister lister([] {});
    auto sessions = lister.list();
    if (!sessions) {
      EXPECT_TRUE(sessions.error().starts_with("Core Audio: ")) << sessions.error();
      EXPECT_FALSE(lister.notifies());
    }
    // Asked again, endpoints already known keep their request.
    EXPECT_EQ(lister.list().has_value(), sessions.has_value());
    lister.release();
    EXPECT_FALSE(lister.notifies());
  }
  CoUninitialize();
}

}  // namespace
}  // namespace corvane::platform
