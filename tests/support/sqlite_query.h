#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>

namespace corvane::testing {

// Runs `sql` on a connection of its own to the database file and returns the first column of the
// first row: "<null>" for NULL, "<none>" when there is no row, "<error>" when it cannot run.
inline std::string first_value(const std::filesystem::path& database, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(database.string().c_str(), &db);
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

}  // namespace corvane::testing
