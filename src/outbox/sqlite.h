#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace corvane::sqlite {

struct DbDeleter {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DbHandle = std::unique_ptr<sqlite3, DbDeleter>;

struct StmtDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

// A prepared statement, reset and unbound each time it is reused.
class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* s) : stmt_(s) {}

  explicit operator bool() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_.get(); }

  // Clears the previous run's state; call before binding.
  void reset() {
    sqlite3_reset(stmt_.get());
    sqlite3_clear_bindings(stmt_.get());
  }
  int bind(int index, std::string_view text) {
    return sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8);
  }
  int bind(int index, std::int64_t value) { return sqlite3_bind_int64(stmt_.get(), index, value); }
  int step() { return sqlite3_step(stmt_.get()); }

  std::string column_text(int col) const {
    const auto* p = sqlite3_column_text(stmt_.get(), col);
    return p == nullptr
               ? std::string()
               : std::string(reinterpret_cast<const char*>(p),
                             static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), col)));
  }
  std::int64_t column_int(int col) const { return sqlite3_column_int64(stmt_.get(), col); }

 private:
  std::unique_ptr<sqlite3_stmt, StmtDeleter> stmt_;
};

// The engine's description of the connection's last error.
std::string error_text(sqlite3* db);

std::expected<Statement, std::string> prepare(sqlite3* db, std::string_view sql);

// Runs one or more statements that return no rows.
std::expected<void, std::string> exec(sqlite3* db, const char* sql);

}  // namespace corvane::sqlite
