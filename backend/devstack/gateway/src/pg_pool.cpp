#include "pg_pool.hpp"

#include <poll.h>

namespace gateway {
namespace {

// Request shapes are few, but each distinct text is a server-side statement: past this many the
// connection starts over, so that odd requests cannot grow it without bound.
constexpr std::size_t kMaxPreparedPerConnection = 256;

std::optional<std::string> field(const PGresult* result, int code) {
  const char* value = PQresultErrorField(result, code);
  if (!value) return std::nullopt;
  return std::string(value);
}

PgError error_of(PGconn* connection, const PGresult* raw) {
  PgError error;
  if (raw && PQresultErrorField(raw, PG_DIAG_SQLSTATE)) {
    error.sqlstate = field(raw, PG_DIAG_SQLSTATE).value_or("");
    error.message = field(raw, PG_DIAG_MESSAGE_PRIMARY).value_or(PQerrorMessage(connection));
    error.detail = field(raw, PG_DIAG_MESSAGE_DETAIL);
    error.hint = field(raw, PG_DIAG_MESSAGE_HINT);
  } else {
    error.message = PQerrorMessage(connection);
  }
  return error;
}

// libpq takes parameters as C strings: a value with a zero byte would be cut short instead of
// refused as PostgreSQL refuses it in any text.
std::optional<PgError> zero_byte_in(const PgParams& params) {
  for (const auto& p : params) {
    if (p && p->find('\0') != std::string::npos) {
      return PgError{"22021", "invalid byte sequence for encoding \"UTF8\": 0x00", std::nullopt,
                     std::nullopt};
    }
  }
  return std::nullopt;
}

// An idle connection has nothing in flight, so anything readable on it is the server's parting
// error before it closed the socket (a restart, or the backend was terminated), or the close
// itself. Such a connection is dropped instead of failing the next request.
bool still_open(PGconn* connection) {
  if (PQstatus(connection) != CONNECTION_OK) return false;
  pollfd watched{PQsocket(connection), POLLIN, 0};
  return poll(&watched, 1, 0) == 0;
}

std::vector<const char*> param_values(const PgParams& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params)
    values.push_back(p ? p->c_str() : nullptr);
  return values;
}

// One query of a pipeline: what was sent, and whether its result is the one to return.
struct Sent {
  bool is_statement = false;
  std::string prepared_sql;  // set for a PREPARE, to record it when it succeeds
  std::string prepared_name;
};

bool send_simple(PGconn* c, const char* sql) {
  return PQsendQueryParams(c, sql, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
}

// Prepares `sql` on first sight (queuing the PREPARE), then queues its execution.
bool send_prepared(PgConnection& connection, const std::string& sql, const PgParams& params,
                   bool is_statement, std::vector<Sent>& sent) {
  std::string name;
  if (auto it = connection.prepared.find(sql); it != connection.prepared.end()) {
    name = it->second;
  } else {
    name = "gw_" + std::to_string(connection.prepared.size() + sent.size());
    if (PQsendPrepare(connection.handle, name.c_str(), sql.c_str(), int(params.size()), nullptr) !=
        1) {
      return false;
    }
    sent.push_back({false, sql, name});
  }
  const auto values = param_values(params);
  if (PQsendQueryPrepared(connection.handle, name.c_str(), int(values.size()), values.data(),
                          nullptr, nullptr, 0) != 1) {
    return false;
  }
  sent.push_back({is_statement, "", ""});
  return true;
}

}  // namespace

std::expected<PgResult, PgError> pg_exec(PGconn* connection, const std::string& sql,
                                         const PgParams& params) {
  if (auto refused = zero_byte_in(params)) return std::unexpected(*refused);
  const auto values = param_values(params);
  PGresult* raw = PQexecParams(connection, sql.c_str(), int(values.size()), nullptr, values.data(),
                               nullptr, nullptr, 0);
  PgResult result(raw);
  const auto status = PQresultStatus(raw);
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
  return std::unexpected(error_of(connection, raw));
}

std::expected<PgResult, PgError> pg_exec_in_transaction(
    PgConnection& connection, const std::string& setup, const PgParams& setup_params,
    const std::string& statement, const PgParams& params, const KeepResult& keep) {
  if (auto refused = zero_byte_in(setup_params)) return std::unexpected(*refused);
  if (auto refused = zero_byte_in(params)) return std::unexpected(*refused);
  PGconn* c = connection.handle;
  if (connection.prepared.size() >= kMaxPreparedPerConnection) {
    if (!pg_exec(c, "deallocate all")) return std::unexpected(error_of(c, nullptr));
    connection.prepared.clear();
  }
  if (PQenterPipelineMode(c) != 1) return std::unexpected(error_of(c, nullptr));
  std::vector<Sent> sent;
  bool queued = send_simple(c, "begin");
  if (queued) sent.push_back({});
  queued = queued && send_prepared(connection, setup, setup_params, false, sent) &&
           send_prepared(connection, statement, params, true, sent) &&
           (keep || send_simple(c, "commit"));
  if (queued && !keep) sent.push_back({});
  queued = queued && PQpipelineSync(c) == 1;

  std::optional<PgError> failure;
  std::optional<PgResult> statement_result;
  if (!queued) failure = error_of(c, nullptr);
  // Each query answers with its result and a null; after a failure the rest come back aborted.
  for (std::size_t i = 0; queued && i < sent.size(); ++i) {
    while (PGresult* raw = PQgetResult(c)) {
      PgResult result(raw);
      const auto status = PQresultStatus(raw);
      const bool ok = status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK;
      if (status == PGRES_FATAL_ERROR && !failure) failure = error_of(c, raw);
      if (ok && !sent[i].prepared_sql.empty()) {
        connection.prepared.emplace(sent[i].prepared_sql, sent[i].prepared_name);
      }
      if (ok && sent[i].is_statement) statement_result.emplace(std::move(result));
    }
  }
  while (queued) {
    PGresult* raw = PQgetResult(c);
    if (!raw) break;
    PgResult result(raw);
    if (PQresultStatus(raw) == PGRES_PIPELINE_SYNC) break;
  }
  PQexitPipelineMode(c);
  if (keep && !failure && statement_result) {
    if (!keep(*statement_result)) {
      (void)pg_exec(c, "rollback");
      return std::move(*statement_result);
    }
    if (auto committed = pg_exec(c, "commit"); !committed) failure = committed.error();
  }
  if (PQtransactionStatus(c) != PQTRANS_IDLE) (void)pg_exec(c, "rollback");
  if (failure && failure->sqlstate == "0A000") {
    // "cached plan must not change result type": a table changed under a prepared statement.
    (void)pg_exec(c, "deallocate all");
    connection.prepared.clear();
  }
  if (failure) return std::unexpected(*failure);
  if (!statement_result) {
    return std::unexpected(PgError{"", "no result from the database", std::nullopt, std::nullopt});
  }
  return std::move(*statement_result);
}

PgPool::PgPool(std::string conninfo, int size) : conninfo_(std::move(conninfo)), size_(size) {}

PgPool::~PgPool() {
  for (auto& c : idle_)
    PQfinish(c->handle);
}

PgPool::Lease::~Lease() {
  if (connection_) pool_->release(std::move(connection_));
}

std::expected<PgPool::Lease, PgError> PgPool::acquire() {
  std::unique_lock lock(mutex_);
  while (true) {
    ++waiting_;
    available_.wait(lock, [&] { return !idle_.empty() || open_ < size_; });
    --waiting_;
    if (idle_.empty()) break;
    auto c = std::move(idle_.back());
    idle_.pop_back();
    if (still_open(c->handle)) return Lease(this, std::move(c));
    PQfinish(c->handle);
    --open_;
  }
  ++open_;
  lock.unlock();
  auto c = std::make_unique<PgConnection>();
  c->handle = PQconnectdb(conninfo_.c_str());
  if (PQstatus(c->handle) != CONNECTION_OK) {
    PgError error{"",
                  std::string("could not connect to the database: ") + PQerrorMessage(c->handle),
                  std::nullopt, std::nullopt};
    PQfinish(c->handle);
    lock.lock();
    --open_;
    available_.notify_one();
    return std::unexpected(error);
  }
  return Lease(this, std::move(c));
}

int PgPool::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

void PgPool::release(std::unique_ptr<PgConnection> connection) {
  // A connection that broke, or was left inside a transaction, is not handed out again.
  const bool reusable = PQstatus(connection->handle) == CONNECTION_OK &&
                        PQtransactionStatus(connection->handle) == PQTRANS_IDLE;
  if (!reusable) PQfinish(connection->handle);
  std::lock_guard lock(mutex_);
  if (reusable) {
    idle_.push_back(std::move(connection));
  } else {
    --open_;
  }
  available_.notify_one();
}

}  // namespace gateway
