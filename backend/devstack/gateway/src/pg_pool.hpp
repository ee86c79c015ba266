#pragma once

#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <libpq-fe.h>

namespace gateway {

struct PgError {
  std::string sqlstate;  // empty when the connection itself failed
  std::string message;
  std::optional<std::string> detail;
  std::optional<std::string> hint;
};

class PgResult {
 public:
  explicit PgResult(PGresult* result) : result_(result, &PQclear) {}
  int rows() const { return PQntuples(result_.get()); }
  bool is_null(int row, int column) const { return PQgetisnull(result_.get(), row, column); }
  std::string text(int row, int column) const {
    return std::string(PQgetvalue(result_.get(), row, column),
                       std::size_t(PQgetlength(result_.get(), row, column)));
  }

 private:
  std::unique_ptr<PGresult, decltype(&PQclear)> result_;
};

using PgParams = std::vector<std::optional<std::string>>;

// Runs one statement with every value bound as a text parameter of unspecified type, so the
// server infers each type from where the parameter stands.
std::expected<PgResult, PgError> pg_exec(PGconn* connection, const std::string& sql,
                                         const PgParams& params = {});

// A fixed-size set of connections for one database role, opened on demand.
class PgPool {
 public:
  PgPool(std::string conninfo, int size);
  ~PgPool();
  PgPool(const PgPool&) = delete;
  PgPool& operator=(const PgPool&) = delete;

  class Lease {
   public:
    Lease(PgPool* pool, PGconn* connection) : pool_(pool), connection_(connection) {}
    Lease(Lease&& other) noexcept
        : pool_(other.pool_), connection_(std::exchange(other.connection_, nullptr)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    PGconn* get() const { return connection_; }

   private:
    PgPool* pool_;
    PGconn* connection_;
  };

  std::expected<Lease, PgError> acquire();

 private:
  void release(PGconn* connection);

  std::string conninfo_;
  int size_;
  int open_ = 0;
  std::vector<PGconn*> idle_;
  std::mutex mutex_;
  std::condition_variable available_;
};

// BEGIN, then body(connection), then COMMIT; ROLLBACK when the body or the commit fails.
template <typename Body>
auto pg_transaction(PGconn* connection, Body&& body) -> decltype(body(connection)) {
  if (auto begun = pg_exec(connection, "begin"); !begun) return std::unexpected(begun.error());
  auto result = body(connection);
  if (!result) {
    (void)pg_exec(connection, "rollback");
    return result;
  }
  if (auto committed = pg_exec(connection, "commit"); !committed) {
    (void)pg_exec(connection, "rollback");
    return std::unexpected(committed.error());
  }
  return result;
}

}  // namespace gateway
