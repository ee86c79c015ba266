#include "commands/credential_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

#include "platform/sim/sim_secret_store.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// A keyring that does not answer (a prompt on screen, a bus timeout) must not hold the channel:
// every credential command comes back from dispatch at once and answers from its worker.
TEST(CredentialCommands, AStuckKeyringNeverHoldsTheChannel) {
  testing::TempDir dir;
  platform::SimSecretStore store;
  auto vault = std::make_shared<CredentialVault>(store, dir / "last_user.txt");
  ASSERT_TRUE(vault->save_last_email("ana@corvane.test"));

  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  store.set_hook([&](std::string_view) {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, 5s, [&] { return released; });
  });

  CommandTable table;
  register_credential_commands(table, vault);
  const std::pair<const char*, nlohmann::json> calls[] = {
      {"load_credentials", nlohmann::json::object()},
      {"has_stored_password", nlohmann::json::object()},
      {"save_credentials", {{"email", "ana@corvane.test"}, {"refreshToken", "rt"}}},
      {"clear_credentials", {{"email", "ana@corvane.test"}}},
  };
  std::atomic<int> answered = 0;
  for (const auto& [name, args] : calls) {
    table.dispatch(name, args, [&](CommandResult) { ++answered; });
    EXPECT_EQ(answered.load(), 0) << name << " answered on the channel thread";
  }
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  cv.notify_all();
  table.wait_idle();
  EXPECT_EQ(answered.load(), 4);
}

}  // namespace
}  // namespace corvane
