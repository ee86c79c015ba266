#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/sim/sim_secret_store.h"
#include "platform/system_clock.h"
#include "platform/uuid.h"
#include "support/captured_log.h"
#include "support/host_command.h"
#include "support/temp_dir.h"
#include "token_manager/auth_services.h"

namespace corvane::testing {

inline std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The core against the local backend stand-in (backend/devstack), whose settings scripts/test
// exports. Skipped when the stand-in is not running.
struct StackFixture : ::testing::Test {
  void SetUp() override {
    if (env_or_empty("DEVSTACK_ORIGIN").empty()) {
      GTEST_SKIP() << "backend stand-in not running (DEVSTACK_ORIGIN unset)";
    }
    ASSERT_TRUE(captured.log().set_folder(dir.path()));
  }

  // Runs SQL as the database superuser; answers the unaligned, tuples-only output.
  static std::string sql(const std::string& statement) {
    const std::string command =
        "psql \"$DEVSTACK_DB_URL\" -X -q -A -t -v ON_ERROR_STOP=1 -c '" + statement + "' 2>&1";
    std::string out = host_command_output(command);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
      out.pop_back();
    return out;
  }

  // A new employee of its own, so that tests that revoke tokens or change a password never
  // disturb another test or the demo account. Answers the user id.
  std::string create_employee(const std::string& email, const std::string& password) {
    return sql("select devstack.create_user(" + quote(email) + ", " + quote(password) +
               ", $$Employé de test$$, $$employee$$)");
  }
  static std::string quote(const std::string& text) { return "$q$" + text + "$q$"; }

  TempDir dir;
  platform::SimSecretStore store;
  std::shared_ptr<CredentialVault> vault =
      std::make_shared<CredentialVault>(store, dir / "last_user.txt");
  CapturedLog captured;
  BackendConfig backend{env_or_empty("DEVSTACK_ORIGIN"), env_or_empty("DEVSTACK_ANON_KEY")};
  std::shared_ptr<TokenManager> tokens =
      std::make_shared<TokenManager>(platform::system_clock(), backend, vault, captured.log());
  AuthServices services{backend, tokens, vault, captured.log()};
  std::string fresh_email = "stack-" + platform::new_uuid_v4() + "@corvane.test";
  std::string fresh_password = "Pw-" + platform::new_uuid_v4();
};

}  // namespace corvane::testing
