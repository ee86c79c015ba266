#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "outbox/store.h"
#include "platform/sim/manual_clock.h"
#include "support/sqlite_query.h"
#include "support/temp_dir.h"

namespace corvane {

inline constexpr std::int64_t kStartSeconds = 1'741'075'200;  // 2025-03-04T08:00:00Z

struct OutboxFixture : ::testing::Test {
  testing::TempDir dir;
  platform::ManualClock clock{
      UtcTime{std::chrono::seconds{kStartSeconds} + std::chrono::milliseconds{750}}};
  std::shared_ptr<OutboxStore> store;

  void SetUp() override {
    auto opened = OutboxStore::open(dir / "outbox.db", clock);
    ASSERT_TRUE(opened) << opened.error();
    store = *opened;
  }

  std::string enqueue(const std::string& table, const std::string& target,
                      const std::string& payload, const std::string& op = "INSERT") {
    auto id = store->enqueue(table, op, target, payload);
    EXPECT_TRUE(id) << id.error();
    return id.value_or("");
  }

  // Runs a query on a second connection and returns the first column of the first row.
  std::string query(const std::string& sql) const {
    return testing::first_value(dir / "outbox.db", sql);
  }
};

}  // namespace corvane
