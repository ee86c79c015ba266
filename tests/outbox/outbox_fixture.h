#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "outbox/store.h"
#include "support/temp_dir.h"
#include "util/manual_clock.h"

namespace corvane {

inline constexpr std::int64_t kStartSeconds = 1'741'075'200;  // 2025-03-04T08:00:00Z

struct OutboxFixture : ::testing::Test {
  testing::TempDir dir;
  ManualClock clock{UtcTime{std::chrono::seconds{kStartSeconds} + std::chrono::milliseconds{750}}};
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
    sqlite3* db = nullptr;
    sqlite3_open((dir / "outbox.db").string().c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    std::string out = "<error>";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
      if (sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(stmt, 0);
        out = text == nullptr ? "<null>" : reinterpret_cast<const char*>(text);
      } else {
        out = "<none>";
      }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
  }
};

}  // namespace corvane
