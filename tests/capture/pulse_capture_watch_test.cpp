#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "capture/sound_server.h"
#include "platform/linux/capture_watch_linux.h"
#include "platform/system_time.h"
#include "support/environment.h"

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;
using testing::PrivateSoundServer;
using testing::SoundClient;
using testing::wait_until;

constexpr const char* kMicCapture = "parecord --raw -d mic";
constexpr const char* kSpeakerCapture = "parecord --raw -d speakers.monitor";
constexpr const char* kPlayback = "paplay --raw -d speakers /dev/zero";

class PulseCaptureWatchTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::set_env("PULSE_SERVER", server.address()); }
  void TearDown() override { testing::unset_env("PULSE_SERVER"); }

  bool capturing(PulseCaptureWatch& watch) {
    auto activity = watch.capture_activity();
    return activity && activity->capturing;
  }

  PrivateSoundServer server;
};

TEST_F(PulseCaptureWatchTest, AMicrophoneCaptureIsSeenFromItsStartToItsEnd) {
  PulseCaptureWatch watch;
  auto quiet = watch.capture_activity();
  ASSERT_TRUE(quiet.has_value()) << quiet.error();
  EXPECT_EQ(*quiet, CaptureActivity{});

  const auto before_start = boot_time();
  SoundClient mic(server, kMicCapture, "source-outputs");
  ASSERT_TRUE(wait_until([&] { return capturing(watch); }));
  const auto started = watch.capture_activity()->since;
  EXPECT_GE(started, before_start);
  EXPECT_LE(started, boot_time());

  const auto before_end = boot_time();
  mic.stop();
  ASSERT_TRUE(wait_until([&] { return !capturing(watch); }));
  EXPECT_GE(watch.capture_activity()->since, before_end);
}

TEST_F(PulseCaptureWatchTest, RecordingWhatTheSpeakersPlayAndPlaybackAreNoCapture) {
  PulseCaptureWatch watch;
  SoundClient speakers(server, kSpeakerCapture, "source-outputs");
  SoundClient playback(server, kPlayback, "sink-inputs");
  {
    // A real capture comes and goes; what is read after it ends still sees the other two streams.
    SoundClient mic(server, kMicCapture, "source-outputs");
    ASSERT_TRUE(wait_until([&] { return capturing(watch); }));
  }
  ASSERT_TRUE(wait_until([&] { return !capturing(watch); }));
  EXPECT_EQ(server.client("pactl list short source-outputs | wc -l"), "1");
  EXPECT_EQ(server.client("pactl list short sink-inputs | wc -l"), "1");
}

// The server's own loopback reads the microphone for as long as it is loaded, and a program on the
// company's list (named here by the name it gives itself; its executable is pacat) holds a capture
// open all day: neither is a call, and neither hides one.
TEST_F(PulseCaptureWatchTest, TheServersModulesAndIgnoredProgramsAreNoCall) {
  PulseCaptureWatch watch;
  watch.set_call_policy({true, {"parecord"}});
  ASSERT_NE(server.client("pactl load-module module-loopback source=mic sink=speakers"), "");
  SoundClient ignored(server, kMicCapture, "source-outputs");
  const std::vector<CapturingProgram> filter_only{{"pacat", false}};
  ASSERT_TRUE(wait_until([&] {
    auto activity = watch.capture_activity();
    return activity && activity->programs == filter_only;
  })) << "waiting for the ignored capture to be listed";
  EXPECT_FALSE(capturing(watch));
  EXPECT_EQ(server.client("pactl list short source-outputs | wc -l"), "2");

  {
    SoundClient call(server, "pacat --record --raw -d mic", "source-outputs");
    ASSERT_TRUE(wait_until([&] { return capturing(watch); })) << "waiting for the call";
    EXPECT_EQ(watch.capture_activity()->programs.size(), 2u);
  }
  ASSERT_TRUE(wait_until([&] { return !capturing(watch); })) << "waiting for the call's end";
}

TEST_F(PulseCaptureWatchTest, WithoutASoundServerTheSignalIsNotAvailable) {
  testing::set_env("PULSE_SERVER", "unix:/nonexistent/corvane-no-server");
  PulseCaptureWatch watch;
  auto activity = watch.capture_activity();
  ASSERT_FALSE(activity.has_value());
  EXPECT_TRUE(activity.error().starts_with("sound server: ")) << activity.error();
}

TEST_F(PulseCaptureWatchTest, AServerThatGoesAwayIsFoundAgainWhenItComesBack) {
  PulseCaptureWatch watch(50ms);
  ASSERT_TRUE(watch.capture_activity().has_value());
  server.stop();
  ASSERT_TRUE(wait_until([&] { return !watch.capture_activity().has_value(); }));
  server.start();
  ASSERT_TRUE(wait_until([&] { return watch.capture_activity().has_value(); }));
  SoundClient mic(server, kMicCapture, "source-outputs");
  EXPECT_TRUE(wait_until([&] { return capturing(watch); }));
}

}  // namespace
}  // namespace corvane::platform
