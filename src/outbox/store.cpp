#include "outbox/store.h"

#include "outbox/json_merge.h"
#include "util/uuid.h"

namespace corvane {
namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS outbox (
  id TEXT PRIMARY KEY,
  table_name TEXT NOT NULL,
  operation TEXT NOT NULL,
  target_id TEXT NOT NULL,
  payload TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  sync_status TEXT NOT NULL DEFAULT 'pending',
  sync_attempts INTEGER NOT NULL DEFAULT 0,
  last_sync_attempt_at INTEGER,
  last_error TEXT
);
CREATE INDEX IF NOT EXISTS idx_outbox_status_created ON outbox(sync_status, created_at);
CREATE INDEX IF NOT EXISTS idx_outbox_target ON outbox(table_name, target_id, sync_status);
-- Serves collect_pending: the rows still to deliver, already in delivery order, so that a large
-- backlog costs the syncer a short index walk instead of a scan and sort of the whole queue.
CREATE INDEX IF NOT EXISTS idx_outbox_delivery_order ON outbox(
  CASE table_name WHEN 'work_sessions' THEN 1 WHEN 'activity_events' THEN 2
    WHEN 'activity_heartbeats' THEN 3 ELSE 4 END, created_at)
  WHERE sync_status IN ('pending', 'failed') AND sync_attempts < 10;
)sql";

constexpr const char* kPragmas =
    "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA cache_size = -2000;";

constexpr std::string_view kInsert =
    "INSERT INTO outbox (id, table_name, operation, target_id, payload, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr std::string_view kFindPendingInsert =
    "SELECT id FROM outbox WHERE table_name = ?1 AND target_id = ?2 AND operation = 'INSERT' "
    "AND sync_status = 'pending' LIMIT 1";
constexpr std::string_view kReadPayload = "SELECT payload FROM outbox WHERE id = ?1";
constexpr std::string_view kWritePayload = "UPDATE outbox SET payload = ?1 WHERE id = ?2";
constexpr std::string_view kCollect =
    "SELECT id, table_name, operation, target_id, payload, sync_attempts FROM outbox "
    "INDEXED BY idx_outbox_delivery_order WHERE sync_status IN ('pending', 'failed') AND "
    "sync_attempts < 10 "
    "ORDER BY CASE table_name WHEN 'work_sessions' THEN 1 WHEN 'activity_events' THEN 2 "
    "WHEN 'activity_heartbeats' THEN 3 ELSE 4 END, created_at ASC LIMIT ?1";
// Only the row as it was collected: a row changed meanwhile (a close merged into it, a target
// rewritten) stays queued and goes again.
constexpr std::string_view kDeleteDelivered =
    "DELETE FROM outbox WHERE id = ?1 AND target_id = ?2 AND payload = ?3";
constexpr std::string_view kMarkFailed =
    "UPDATE outbox SET sync_status = 'failed', sync_attempts = sync_attempts + 1, "
    "last_sync_attempt_at = ?2, last_error = ?3 WHERE id = ?1";
constexpr std::string_view kRewriteTarget =
    "UPDATE outbox SET target_id = ?2 WHERE target_id = ?1 AND sync_status IN ('pending', "
    "'failed')";
constexpr std::string_view kRewritePayload =
    "UPDATE outbox SET payload = REPLACE(payload, ?1, ?2) WHERE payload LIKE '%' || ?1 || '%' "
    "AND sync_status IN ('pending', 'failed')";
constexpr std::string_view kPurge = "DELETE FROM outbox WHERE created_at < ?1";
constexpr std::string_view kCountPending =
    "SELECT COUNT(*) FROM outbox WHERE sync_status = 'pending'";
constexpr std::string_view kCountFailed =
    "SELECT COUNT(*) FROM outbox WHERE sync_status = 'failed'";

std::unexpected<std::string> failure(std::string_view prefix, std::string_view error) {
  return std::unexpected(std::string(prefix) + std::string(error));
}

}  // namespace

// Statements are prepared on first use and kept: a file whose table has other columns still
// opens, and its statements then fail with the engine's error, each under its own prefix.
struct OutboxStore::Statements {
  sqlite::Statement insert, find_pending_insert, read_payload, write_payload, collect, remove,
      mark_failed, rewrite_target, rewrite_payload, purge, count_pending, count_failed;
};

namespace {

// Returns the cached statement, preparing it if needed; nullptr on failure (error in the db).
sqlite::Statement* cached(sqlite3* db, sqlite::Statement& slot, std::string_view sql) {
  if (!slot) {
    auto prepared = sqlite::prepare(db, sql);
    if (!prepared) return nullptr;
    slot = std::move(*prepared);
  }
  slot.reset();
  return &slot;
}

// Runs a statement that returns no rows; the number of rows changed, or the engine's error.
std::expected<std::int64_t, std::string> run_change(sqlite3* db, sqlite::Statement& stmt) {
  const int rc = stmt.step();
  stmt.reset();
  if (rc != SQLITE_DONE) return std::unexpected(sqlite::error_text(db));
  return sqlite3_changes64(db);
}

std::expected<std::int64_t, std::string> run_count(sqlite3* db, sqlite::Statement* stmt) {
  if (stmt == nullptr) return std::unexpected(sqlite::error_text(db));
  if (stmt->step() != SQLITE_ROW) {
    auto error = sqlite::error_text(db);
    stmt->reset();
    return std::unexpected(std::move(error));
  }
  const auto n = stmt->column_int(0);
  stmt->reset();
  return n;
}

}  // namespace

OutboxStore::OutboxStore(sqlite::DbHandle db, std::unique_ptr<Statements> stmts, const Clock& clock)
    : db_(std::move(db)), stmts_(std::move(stmts)), clock_(clock) {}

OutboxStore::~OutboxStore() {
  // Statements must be finalised before the connection closes.
  stmts_.reset();
}

std::expected<std::shared_ptr<OutboxStore>, std::string> OutboxStore::open(
    const std::filesystem::path& file, const Clock& clock) {
  sqlite3* raw = nullptr;
  // SQLite takes UTF-8 file names on every platform (Windows paths are UTF-16 natively).
  const std::u8string name = file.u8string();
  const int rc =
      sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite::DbHandle db(raw);
  if (rc != SQLITE_OK) {
    return std::unexpected(raw != nullptr ? sqlite::error_text(raw)
                                          : std::string(sqlite3_errstr(rc)));
  }
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_timeout(db.get(), 5000);
  if (auto r = sqlite::exec(db.get(), kSchema); !r) return std::unexpected(r.error());
  if (auto r = sqlite::exec(db.get(), kPragmas); !r) return std::unexpected(r.error());
  return std::shared_ptr<OutboxStore>(
      new OutboxStore(std::move(db), std::make_unique<Statements>(), clock));
}

std::expected<std::string, std::string> OutboxStore::enqueue(std::string_view table_name,
                                                             std::string_view operation,
                                                             std::string_view target_id,
                                                             std::string_view payload) {
  std::lock_guard lock(mutex_);
  return enqueue_locked(table_name, operation, target_id, payload);
}

std::expected<std::string, std::string> OutboxStore::enqueue_locked(std::string_view table_name,
                                                                    std::string_view operation,
                                                                    std::string_view target_id,
                                                                    std::string_view payload) {
  constexpr std::string_view kPrefix = "Outbox enqueue error: ";
  auto id = new_uuid_v4();
  const auto now = unix_seconds(clock_.now_utc());
  auto* stmt = cached(db_.get(), stmts_->insert, kInsert);
  if (stmt == nullptr) return failure(kPrefix, sqlite::error_text(db_.get()));
  stmt->bind(1, id);
  stmt->bind(2, table_name);
  stmt->bind(3, operation);
  stmt->bind(4, target_id);
  stmt->bind(5, payload);
  stmt->bind(6, now);
  if (auto r = run_change(db_.get(), *stmt); !r) return failure(kPrefix, r.error());
  return id;
}

std::expected<void, std::string> OutboxStore::merge_update(std::string_view table_name,
                                                           std::string_view target_id,
                                                           std::string_view updates_json) {
  // One critical section: the pending insert cannot be collected-and-deleted or created between
  // the lookup and the write.
  std::lock_guard lock(mutex_);
  {
    auto* find = cached(db_.get(), stmts_->find_pending_insert, kFindPendingInsert);
    if (find == nullptr) return failure("Outbox query error: ", sqlite::error_text(db_.get()));
    find->bind(1, table_name);
    find->bind(2, target_id);
    const int rc = find->step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      auto error = sqlite::error_text(db_.get());
      find->reset();
      return failure("Outbox query error: ", error);
    }
    if (rc == SQLITE_ROW) {
      const auto row_id = find->column_text(0);
      find->reset();

      auto* read = cached(db_.get(), stmts_->read_payload, kReadPayload);
      if (read == nullptr) return failure("Outbox read error: ", sqlite::error_text(db_.get()));
      read->bind(1, row_id);
      if (read->step() != SQLITE_ROW) {
        auto error = sqlite::error_text(db_.get());
        read->reset();
        return failure("Outbox read error: ", error);
      }
      const auto stored = read->column_text(0);
      read->reset();

      const auto merged = merge_json_payload(stored, updates_json);
      auto* write = cached(db_.get(), stmts_->write_payload, kWritePayload);
      if (write == nullptr) return failure("Outbox merge error: ", sqlite::error_text(db_.get()));
      write->bind(1, merged);
      write->bind(2, row_id);
      if (auto r = run_change(db_.get(), *write); !r)
        return failure("Outbox merge error: ", r.error());
      return {};
    }
    find->reset();
  }
  if (auto r = enqueue_locked(table_name, "UPDATE", target_id, updates_json); !r) {
    return std::unexpected(r.error());
  }
  return {};
}

std::expected<std::vector<OutboxRow>, std::string> OutboxStore::collect_pending(
    std::int64_t max_rows) {
  std::lock_guard lock(mutex_);
  auto* stmt = cached(db_.get(), stmts_->collect, kCollect);
  if (stmt == nullptr) return failure("Outbox prepare error: ", sqlite::error_text(db_.get()));
  if (stmt->bind(1, max_rows) != SQLITE_OK) {
    return failure("Outbox query error: ", sqlite::error_text(db_.get()));
  }
  std::vector<OutboxRow> rows;
  bool first = true;
  for (;;) {
    const int rc = stmt->step();
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      auto error = sqlite::error_text(db_.get());
      stmt->reset();
      return failure(first ? "Outbox query error: " : "Outbox collect error: ", error);
    }
    first = false;
    rows.push_back(OutboxRow{stmt->column_text(0), stmt->column_text(1), stmt->column_text(2),
                             stmt->column_text(3), stmt->column_text(4), stmt->column_int(5)});
  }
  stmt->reset();
  return rows;
}

std::expected<bool, std::string> OutboxStore::remove(const OutboxRow& delivered) {
  std::lock_guard lock(mutex_);
  return remove_locked(delivered);
}

std::expected<std::size_t, std::string> OutboxStore::remove(std::span<const OutboxRow> delivered) {
  if (delivered.empty()) return 0;
  std::lock_guard lock(mutex_);
  if (auto r = sqlite::exec(db_.get(), "BEGIN IMMEDIATE"); !r) {
    return failure("Outbox delete error: ", r.error());
  }
  std::size_t deleted = 0;
  for (const OutboxRow& row : delivered) {
    auto one = remove_locked(row);
    if (!one) {
      (void)sqlite::exec(db_.get(), "ROLLBACK");
      return std::unexpected(one.error());
    }
    if (*one) ++deleted;
  }
  if (auto r = sqlite::exec(db_.get(), "COMMIT"); !r) {
    (void)sqlite::exec(db_.get(), "ROLLBACK");
    return failure("Outbox delete error: ", r.error());
  }
  return deleted;
}

std::expected<bool, std::string> OutboxStore::remove_locked(const OutboxRow& delivered) {
  auto* stmt = cached(db_.get(), stmts_->remove, kDeleteDelivered);
  if (stmt == nullptr) return failure("Outbox delete error: ", sqlite::error_text(db_.get()));
  stmt->bind(1, delivered.id);
  stmt->bind(2, delivered.target_id);
  stmt->bind(3, delivered.payload);
  auto deleted = run_change(db_.get(), *stmt);
  if (!deleted) return failure("Outbox delete error: ", deleted.error());
  return *deleted > 0;
}

std::expected<void, std::string> OutboxStore::mark_failed(std::string_view id,
                                                          std::string_view error) {
  constexpr std::string_view kPrefix = "Outbox mark_failed error: ";
  const auto now = unix_seconds(clock_.now_utc());
  std::lock_guard lock(mutex_);
  auto* stmt = cached(db_.get(), stmts_->mark_failed, kMarkFailed);
  if (stmt == nullptr) return failure(kPrefix, sqlite::error_text(db_.get()));
  stmt->bind(1, id);
  stmt->bind(2, now);
  stmt->bind(3, error);
  if (auto r = run_change(db_.get(), *stmt); !r) return failure(kPrefix, r.error());
  return {};
}

std::expected<std::int64_t, std::string> OutboxStore::rewrite_target(std::string_view old_id,
                                                                     std::string_view new_id) {
  std::lock_guard lock(mutex_);
  auto* targets = cached(db_.get(), stmts_->rewrite_target, kRewriteTarget);
  if (targets == nullptr) {
    return failure("Outbox rewrite target error: ", sqlite::error_text(db_.get()));
  }
  targets->bind(1, old_id);
  targets->bind(2, new_id);
  if (auto r = run_change(db_.get(), *targets); !r) {
    return failure("Outbox rewrite target error: ", r.error());
  }
  auto* payloads = cached(db_.get(), stmts_->rewrite_payload, kRewritePayload);
  if (payloads == nullptr) {
    return failure("Outbox rewrite payload error: ", sqlite::error_text(db_.get()));
  }
  payloads->bind(1, old_id);
  payloads->bind(2, new_id);
  auto changed = run_change(db_.get(), *payloads);
  if (!changed) return failure("Outbox rewrite payload error: ", changed.error());
  return *changed;
}

std::expected<std::int64_t, std::string> OutboxStore::purge_older_than(
    std::int64_t cutoff_unix_seconds) {
  std::lock_guard lock(mutex_);
  auto* stmt = cached(db_.get(), stmts_->purge, kPurge);
  if (stmt == nullptr) return failure("Outbox purge error: ", sqlite::error_text(db_.get()));
  stmt->bind(1, cutoff_unix_seconds);
  auto deleted = run_change(db_.get(), *stmt);
  if (!deleted) return failure("Outbox purge error: ", deleted.error());
  return *deleted;
}

std::expected<OutboxStats, std::string> OutboxStore::stats() {
  constexpr std::string_view kPrefix = "Outbox stats error: ";
  std::lock_guard lock(mutex_);
  auto pending = run_count(db_.get(), cached(db_.get(), stmts_->count_pending, kCountPending));
  if (!pending) return failure(kPrefix, pending.error());
  auto failed = run_count(db_.get(), cached(db_.get(), stmts_->count_failed, kCountFailed));
  if (!failed) return failure(kPrefix, failed.error());
  return OutboxStats{*pending, *failed};
}

}  // namespace corvane
