#include "outbox/sqlite.h"

namespace corvane::sqlite {

std::string error_text(sqlite3* db) {
  return sqlite3_errmsg(db);
}

std::expected<Statement, std::string> prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return std::unexpected(error_text(db));
  }
  return Statement(raw);
}

std::expected<void, std::string> exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message != nullptr ? std::string(message) : error_text(db);
    sqlite3_free(message);
    return std::unexpected(std::move(text));
  }
  return {};
}

}  // namespace corvane::sqlite
