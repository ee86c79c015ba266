#include "pg_pool.hpp"

namespace gateway {
namespace {

std::optional<std::string> field(const PGresult* result, int code) {
  const char* value = PQresultErrorField(result, code);
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::expected<PgResult, PgError> pg_exec(PGconn* connection, const std::string& sql,
                                         const PgParams& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params)
    values.push_back(p ? p->c_str() : nullptr);
  PGresult* raw = PQexecParams(connection, sql.c_str(), int(values.size()), nullptr, values.data(),
                               nullptr, nullptr, 0);
  PgResult result(raw);
  const auto status = PQresultStatus(raw);
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
  PgError error;
  if (raw) {
    error.sqlstate = field(raw, PG_DIAG_SQLSTATE).value_or("");
    error.message = field(raw, PG_DIAG_MESSAGE_PRIMARY).value_or(PQerrorMessage(connection));
    error.detail = field(raw, PG_DIAG_MESSAGE_DETAIL);
    error.hint = field(raw, PG_DIAG_MESSAGE_HINT);
  } else {
    error.message = PQerrorMessage(connection);
  }
  return std::unexpected(error);
}

PgPool::PgPool(std::string conninfo, int size) : conninfo_(std::move(conninfo)), size_(size) {}

PgPool::~PgPool() {
  for (PGconn* c : idle_)
    PQfinish(c);
}

PgPool::Lease::~Lease() {
  if (connection_) pool_->release(connection_);
}

std::expected<PgPool::Lease, PgError> PgPool::acquire() {
  std::unique_lock lock(mutex_);
  available_.wait(lock, [&] { return !idle_.empty() || open_ < size_; });
  if (!idle_.empty()) {
    PGconn* c = idle_.back();
    idle_.pop_back();
    return Lease(this, c);
  }
  ++open_;
  lock.unlock();
  PGconn* c = PQconnectdb(conninfo_.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    PgError error{"", std::string("could not connect to the database: ") + PQerrorMessage(c),
                  std::nullopt, std::nullopt};
    PQfinish(c);
    lock.lock();
    --open_;
    available_.notify_one();
    return std::unexpected(error);
  }
  return Lease(this, c);
}

void PgPool::release(PGconn* connection) {
  // A connection that broke, or was left inside a transaction, is not handed out again.
  const bool reusable =
      PQstatus(connection) == CONNECTION_OK && PQtransactionStatus(connection) == PQTRANS_IDLE;
  if (!reusable) PQfinish(connection);
  std::lock_guard lock(mutex_);
  if (reusable) {
    idle_.push_back(connection);
  } else {
    --open_;
  }
  available_.notify_one();
}

}  // namespace gateway
