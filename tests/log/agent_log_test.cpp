#include "log/agent_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/sim/manual_clock.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using namespace std::chrono;
using ::testing::ElementsAre;
using testing::read_file;
using testing::TempDir;

struct LogFixture : ::testing::Test {
  TempDir dir;
  platform::ManualClock clock{sys_days{2025y / March / 4} + 8h + 15min + 30s +
                              nanoseconds{123456700}};
  std::mutex console_mutex;
  std::vector<std::string> console;
  AgentLog log{clock, [this](std::string_view line) {
                 std::lock_guard lock(console_mutex);
                 console.emplace_back(line);
               }};

  std::filesystem::path file() const { return dir / "agent.log"; }
};

TEST_F(LogFixture, WritesFileAndConsoleFormats) {
  ASSERT_TRUE(log.set_folder(dir.path()));
  log.write(LogLevel::Info, "boot", "Agent started successfully");
  log.write(LogLevel::Warn, "token", "two\nlines");
  log.write(LogLevel::Error, "syncer", "");
  EXPECT_EQ(read_file(file()),
            "[2025-03-04T08:15:30.123456700+00:00] [INFO] [boot] Agent started successfully\n"
            "[2025-03-04T08:15:30.123456700+00:00] [WARN] [token] two\nlines\n"
            "[2025-03-04T08:15:30.123456700+00:00] [ERROR] [syncer] \n");
  EXPECT_THAT(console, ElementsAre("[08:15:30] [INFO] boot: Agent started successfully\n",
                                   "[08:15:30] [WARN] token: two\nlines\n",
                                   "[08:15:30] [ERROR] syncer: \n"));
}

TEST_F(LogFixture, ConsoleOnlyUntilTheFolderIsSetAndTheFolderIsWriteOnce) {
  log.write(LogLevel::Info, "boot", "early");
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(console.size(), 1u);

  TempDir other;
  ASSERT_TRUE(log.set_folder(dir.path()));
  EXPECT_FALSE(log.set_folder(other.path()));
  log.write(LogLevel::Info, "boot", "late");
  EXPECT_EQ(read_file(file()), "[2025-03-04T08:15:30.123456700+00:00] [INFO] [boot] late\n");
  EXPECT_FALSE(std::filesystem::exists(other / "agent.log"));
}

TEST_F(LogFixture, RotatesOnlyWhenStrictlyLargerThanTheLimit) {
  ASSERT_TRUE(log.set_folder(dir.path()));
  const std::string line = "[2025-03-04T08:15:30.123456700+00:00] [INFO] [boot] next\n";

  // Exactly at the limit: appended.
  std::ofstream(file()).close();
  std::filesystem::resize_file(file(), AgentLog::kMaxLogBytes);
  log.write(LogLevel::Info, "boot", "next");
  EXPECT_EQ(std::filesystem::file_size(file()), AgentLog::kMaxLogBytes + line.size());
  EXPECT_FALSE(std::filesystem::exists(dir / "agent.log.old"));

  // One byte over: moved to agent.log.old, replacing the older one, and a new file starts.
  std::ofstream(dir / "agent.log.old") << "older\n";
  std::filesystem::resize_file(file(), AgentLog::kMaxLogBytes + 1);
  log.write(LogLevel::Info, "boot", "next");
  EXPECT_EQ(read_file(file()), line);
  EXPECT_EQ(std::filesystem::file_size(dir / "agent.log.old"), AgentLog::kMaxLogBytes + 1);
}

TEST_F(LogFixture, LinesFromManyThreadsLandWhole) {
  ASSERT_TRUE(log.set_folder(dir.path()));
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  const std::string payload(300, 'x');
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) {
          log.write(LogLevel::Info, "t" + std::to_string(t), payload + std::to_string(i));
        }
      });
    }
  }
  std::istringstream in(read_file(file()));
  std::string got;
  int count = 0;
  while (std::getline(in, got)) {
    ++count;
    ASSERT_THAT(
        got, ::testing::MatchesRegex(
                 R"(\[2025-03-04T08:15:30\.123456700\+00:00\] \[INFO\] \[t[0-7]\] x{300}[0-9]+)"));
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(LogFixture, AnUnopenableFileLosesOnlyTheFileLine) {
  std::filesystem::create_directory(file());  // a folder where the file should be
  ASSERT_TRUE(log.set_folder(dir.path()));
  log.write(LogLevel::Info, "boot", "still here");
  EXPECT_TRUE(std::filesystem::is_directory(file()));
  EXPECT_THAT(console, ElementsAre("[08:15:30] [INFO] boot: still here\n"));

  AgentLog missing_folder(clock, [](std::string_view) {});
  missing_folder.set_folder(dir / "does" / "not" / "exist");
  missing_folder.write(LogLevel::Error, "boot", "nowhere");  // must simply return
}

}  // namespace
}  // namespace corvane
