#pragma once

#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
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

// One server connection and the statements prepared on it (by SQL text).
struct PgConnection {
  PGconn* handle = nullptr;
  std::unordered_map<std::string, std::string> prepared;
};

// Runs one statement with every value bound as a text parameter of unspecified type, so the
// server infers each type from where the parameter stands.
std::expected<PgResult, PgError> pg_exec(PGconn* connection, const std::string& sql,
                                         const PgParams& params = {});

// Runs `setup` and then `statement` in one transaction, sent as one pipeline (BEGIN, setup,
// statement, COMMIT) so that a request costs one round trip. Both are prepared on the connection
// the first time they are seen and reused afterwards, which spares the planning of every call.
// The setup's result is discarded; the statement's is returned. A failure rolls back.
// With `keep`, the transaction is committed only when keep(result) is true, and otherwise
// rolled back (the result is returned in both cases); this costs a second round trip.
using KeepResult = std::function<bool(const PgResult&)>;
std::expected<PgResult, PgError> pg_exec_in_transaction(
    PgConnection& connection, const std::string& setup, const PgParams& setup_params,
    const std::string& statement, const PgParams& params, const KeepResult& keep = {});

// A fixed-size set of connections for one database role, opened on demand.
class PgPool {
 public:
  PgPool(std::string conninfo, int size);
  ~PgPool();
  PgPool(const PgPool&) = delete;
  PgPool& operator=(const PgPool&) = delete;

  class Lease {
   public:
    Lease(PgPool* pool, std::unique_ptr<PgConnection> connection)
        : pool_(pool), connection_(std::move(connection)) {}
    Lease(Lease&& other) noexcept = default;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    PGconn* get() const { return connection_->handle; }
    PgConnection& connection() const { return *connection_; }

   private:
    PgPool* pool_;
    std::unique_ptr<PgConnection> connection_;
  };

  std::expected<Lease, PgError> acquire();
  // Requests waiting in acquire for a connection: the queue in front of PostgreSQL.
  int waiting() const;

 private:
  void release(std::unique_ptr<PgConnection> connection);

  std::string conninfo_;
  int size_;
  int open_ = 0;
  int waiting_ = 0;
  std::vector<std::unique_ptr<PgConnection>> idle_;
  mutable std::mutex mutex_;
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
