#include "outbox/store.h"

#include "outbox/json_merge.h"
#include "platform/uuid.h"

namespace corvane {
namespace {

constexpr const char* kTable = R"sql(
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
  last_error TEXT,
  owner_user_id TEXT,
  next_attempt_at INTEGER NOT NULL DEFAULT 0
);
)sql";

// Files of earlier builds lack the owner and retry columns. Their rows belong to the user their
// payload names, else to the owner of a row about the same session; the rest (events and the close
// of a session whose creation was already delivered) wait until the backend says whose session it
// is (collect_pending, assign_session_owner).
constexpr const char* kAddOwner = "ALTER TABLE outbox ADD COLUMN owner_user_id TEXT";
constexpr const char* kFillOwners = R"sql(
UPDATE outbox SET owner_user_id = json_extract(payload, '$.user_id')
  WHERE json_valid(payload) AND json_type(payload, '$.user_id') = 'text';
UPDATE outbox SET owner_user_id = (
    SELECT o.owner_user_id FROM outbox o
    WHERE o.owner_user_id IS NOT NULL AND o.table_name = 'work_sessions' AND o.target_id =
      CASE WHEN outbox.table_name = 'work_sessions' THEN outbox.target_id
           WHEN json_valid(outbox.payload) THEN json_extract(outbox.payload, '$.work_session_id')
      END
    LIMIT 1)
  WHERE owner_user_id IS NULL;
)sql";
constexpr const char* kAddNextAttempt =
    "ALTER TABLE outbox ADD COLUMN next_attempt_at INTEGER NOT NULL DEFAULT 0";

constexpr const char* kIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_outbox_status_created ON outbox(sync_status, created_at);
CREATE INDEX IF NOT EXISTS idx_outbox_target ON outbox(table_name, target_id, sync_status);
-- Serves collect_pending: one owner's rows still to deliver, already in delivery order, so that a
-- large backlog costs the syncer a short index walk instead of a scan and sort of the whole queue.
DROP INDEX IF EXISTS idx_outbox_delivery_order;
CREATE INDEX IF NOT EXISTS idx_outbox_owner_delivery ON outbox(owner_user_id,
  CASE table_name WHEN 'work_sessions' THEN 1 WHEN 'activity_events' THEN 2
    WHEN 'activity_heartbeats' THEN 3 ELSE 4 END, created_at)
  WHERE sync_status IN ('pending', 'failed') AND sync_attempts < 10;
)sql";

// When the backend last accepted a row: delivered rows are deleted, so the queue alone cannot tell.
constexpr const char* kDeliveries =
    "CREATE TABLE IF NOT EXISTS outbox_deliveries (id INTEGER PRIMARY KEY CHECK (id = 1), "
    "last_delivery_at INTEGER NOT NULL)";
constexpr std::string_view kStampDelivery =
    "INSERT INTO outbox_deliveries (id, last_delivery_at) VALUES (1, ?1) "
    "ON CONFLICT (id) DO UPDATE SET last_delivery_at = excluded.last_delivery_at";

constexpr const char* kPragmas =
    "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA cache_size = -2000;";

constexpr std::string_view kInsert =
    "INSERT INTO outbox (id, table_name, operation, target_id, payload, created_at, "
    "owner_user_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULLIF(?7, ''))";
constexpr std::string_view kFindPendingInsert =
    "SELECT id FROM outbox WHERE table_name = ?1 AND target_id = ?2 AND operation = 'INSERT' "
    "AND sync_status = 'pending' LIMIT 1";
constexpr std::string_view kReadPayload = "SELECT payload FROM outbox WHERE id = ?1";
constexpr std::string_view kWritePayload = "UPDATE outbox SET payload = ?1 WHERE id = ?2";
// A row waits out its retry delay; one whose delay lies further ahead than the longest delay was
// scheduled before the wall clock stepped back and is due now. A session's close, events and
// heartbeats wait behind its insert while that is still to be delivered: sent before it, the
// backend refuses them (no such session, or row-level security), which would spend their attempts
// and force token refreshes for nothing.
constexpr std::string_view kCollect =
    "SELECT id, table_name, operation, target_id, payload, sync_attempts FROM outbox AS o "
    "INDEXED BY idx_outbox_owner_delivery WHERE owner_user_id = ?1 AND sync_status IN "
    "('pending', 'failed') AND sync_attempts < 10 AND (next_attempt_at <= ?3 OR "
    "next_attempt_at > ?3 + ?4) AND NOT EXISTS (SELECT 1 FROM outbox AS s WHERE "
    "s.table_name = 'work_sessions' AND s.operation = 'INSERT' AND s.sync_attempts < 10 AND "
    "s.target_id = CASE WHEN o.table_name = 'work_sessions' AND o.operation = 'INSERT' THEN NULL "
    "WHEN o.table_name = 'work_sessions' THEN o.target_id WHEN json_valid(o.payload) THEN "
    "json_extract(o.payload, '$.work_session_id') END) "
    "ORDER BY CASE table_name WHEN 'work_sessions' THEN 1 WHEN 'activity_events' THEN 2 "
    "WHEN 'activity_heartbeats' THEN 3 ELSE 4 END, created_at ASC LIMIT ?2";
constexpr std::string_view kCollectAnyOwner =
    "SELECT id, table_name, operation, target_id, payload, sync_attempts FROM outbox "
    "WHERE sync_status IN ('pending', 'failed') AND sync_attempts < 10 AND "
    "(next_attempt_at <= ?3 OR next_attempt_at > ?3 + ?4) "
    "ORDER BY CASE table_name WHEN 'work_sessions' THEN 1 WHEN 'activity_events' THEN 2 "
    "WHEN 'activity_heartbeats' THEN 3 ELSE 4 END, created_at ASC LIMIT ?2";
// Rows without an owner (queued by an earlier build) go to the owner of their session when the
// session's rows queued here say it (an owned row, or the user its insert names); rows that name no
// session at all go to whoever collects. The rest wait for the backend to say whose session it is
// (see assign_session_owner).
constexpr std::string_view kClaimBySession =
    "UPDATE outbox SET owner_user_id = known.owner FROM (SELECT target_id AS session, "
    "COALESCE(MAX(owner_user_id), MAX(CASE WHEN operation = 'INSERT' AND json_valid(payload) AND "
    "json_type(payload, '$.user_id') = 'text' THEN json_extract(payload, '$.user_id') END)) AS "
    "owner FROM outbox WHERE table_name = 'work_sessions' GROUP BY target_id) AS known "
    "WHERE outbox.owner_user_id IS NULL AND outbox.sync_status IN ('pending', 'failed') AND "
    "outbox.sync_attempts < 10 AND known.owner IS NOT NULL AND known.session = CASE WHEN "
    "outbox.table_name = 'work_sessions' THEN outbox.target_id WHEN json_valid(outbox.payload) "
    "THEN json_extract(outbox.payload, '$.work_session_id') END";
constexpr std::string_view kClaimSessionless =
    "UPDATE outbox SET owner_user_id = ?1 WHERE owner_user_id IS NULL AND sync_status IN "
    "('pending', 'failed') AND sync_attempts < 10 AND table_name <> 'work_sessions' AND NOT "
    "(json_valid(payload) AND json_type(payload, '$.work_session_id') IS 'text')";
constexpr std::string_view kOwnerlessSessions =
    "SELECT DISTINCT CASE WHEN table_name = 'work_sessions' THEN target_id ELSE "
    "json_extract(payload, '$.work_session_id') END FROM outbox WHERE owner_user_id IS NULL AND "
    "sync_status IN ('pending', 'failed') AND sync_attempts < 10 AND (table_name = "
    "'work_sessions' OR (json_valid(payload) AND json_type(payload, '$.work_session_id') = "
    "'text')) LIMIT ?1";
constexpr std::string_view kAssignSessionOwner =
    "UPDATE outbox SET owner_user_id = ?2 WHERE owner_user_id IS NULL AND ((table_name = "
    "'work_sessions' AND target_id = ?1) OR (table_name <> 'work_sessions' AND "
    "json_valid(payload) AND json_extract(payload, '$.work_session_id') = ?1))";
constexpr std::string_view kCountWaiting =
    "SELECT COUNT(*) FROM outbox WHERE (?1 IS NULL OR owner_user_id = ?1) AND sync_status IN "
    "('pending', 'failed') AND sync_attempts < 10";
// Only the row as it was collected: a row changed meanwhile (a close merged into it, a target
// rewritten) stays queued and goes again.
constexpr std::string_view kDeleteDelivered =
    "DELETE FROM outbox WHERE id = ?1 AND target_id = ?2 AND payload = ?3";
constexpr std::string_view kMarkFailed =
    "UPDATE outbox SET sync_status = 'failed', sync_attempts = sync_attempts + 1, "
    "last_sync_attempt_at = ?2, last_error = ?3, "
    "next_attempt_at = ?2 + MIN(?4 << (2 * MIN(sync_attempts, 8)), ?5) WHERE id = ?1";
constexpr std::string_view kRewriteTarget =
    "UPDATE outbox SET target_id = ?2 WHERE target_id = ?1 AND sync_status IN ('pending', "
    "'failed')";
constexpr std::string_view kRewritePayload =
    "UPDATE outbox SET payload = REPLACE(payload, ?1, ?2) WHERE payload LIKE '%' || ?1 || '%' "
    "AND sync_status IN ('pending', 'failed')";
// Only rows given up on: a queue still to deliver is never removed by age (a clock set years ahead
// at boot would otherwise wipe it).
constexpr std::string_view kPurge =
    "DELETE FROM outbox WHERE created_at < ?1 AND sync_attempts >= 10";
// A close given up on (every attempt spent) never reaches the backend: the session is not closed
// by it.
constexpr std::string_view kQueuedClose =
    "SELECT EXISTS (SELECT 1 FROM outbox WHERE table_name = 'work_sessions' AND target_id = ?1 "
    "AND sync_attempts < 10 AND json_valid(payload) AND json_type(payload, '$.ended_at') = "
    "'text')";
constexpr std::string_view kQueuedTotals =
    "SELECT json_extract(payload, '$.event_type'), "
    "SUM(json_extract(payload, '$.duration_seconds')) FROM outbox "
    "WHERE table_name = 'activity_events' AND operation = 'INSERT' AND json_valid(payload) AND "
    "json_extract(payload, '$.work_session_id') = ?1 GROUP BY 1";
constexpr std::string_view kQueuedLast =
    "SELECT MAX(COALESCE(json_extract(payload, '$.ended_at'), "
    "json_extract(payload, '$.recorded_at'))) FROM outbox WHERE table_name IN "
    "('activity_events', 'activity_heartbeats') AND json_valid(payload) AND "
    "json_extract(payload, '$.work_session_id') = ?1";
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
  sqlite::Statement insert, find_pending_insert, read_payload, write_payload, collect,
      claim_by_session, claim_sessionless, collect_any_owner, remove, mark_failed, rewrite_target,
      rewrite_payload, purge, queued_close, queued_totals, queued_last, count_pending, count_failed;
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

bool has_column(sqlite3* db, std::string_view column) {
  auto stmt = sqlite::prepare(db, "SELECT 1 FROM pragma_table_info('outbox') WHERE name = ?1");
  if (!stmt) return false;
  stmt->bind(1, column);
  return stmt->step() == SQLITE_ROW;
}

// Creates the table, brings a file of an earlier build up to date (in one transaction, so that a
// failure leaves it as it was) and makes sure the indexes exist.
std::expected<void, std::string> migrate(sqlite3* db) {
  if (auto r = sqlite::exec(db, kTable); !r) return r;
  if (auto r = sqlite::exec(db, kDeliveries); !r) return r;
  const bool add_owner = !has_column(db, "owner_user_id");
  const bool add_next_attempt = !has_column(db, "next_attempt_at");
  if (add_owner || add_next_attempt) {
    if (auto r = sqlite::exec(db, "BEGIN IMMEDIATE"); !r) return r;
    auto step = [&]() -> std::expected<void, std::string> {
      if (add_owner) {
        if (auto r = sqlite::exec(db, kAddOwner); !r) return r;
        // A table of another shape keeps its rows as they are; its statements fail on their own.
        if (has_column(db, "payload") && has_column(db, "target_id")) {
          if (auto r = sqlite::exec(db, kFillOwners); !r) return r;
        }
      }
      if (add_next_attempt) return sqlite::exec(db, kAddNextAttempt);
      return {};
    }();
    if (!step) {
      (void)sqlite::exec(db, "ROLLBACK");
      return step;
    }
    if (auto r = sqlite::exec(db, "COMMIT"); !r) {
      (void)sqlite::exec(db, "ROLLBACK");
      return r;
    }
  }
  return sqlite::exec(db, kIndexes);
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
  if (auto r = migrate(db.get()); !r) return std::unexpected(r.error());
  if (auto r = sqlite::exec(db.get(), kPragmas); !r) return std::unexpected(r.error());
  return std::shared_ptr<OutboxStore>(
      new OutboxStore(std::move(db), std::make_unique<Statements>(), clock));
}

std::expected<std::string, std::string> OutboxStore::enqueue(std::string_view table_name,
                                                             std::string_view operation,
                                                             std::string_view target_id,
                                                             std::string_view payload,
                                                             std::string_view owner) {
  std::lock_guard lock(mutex_);
  auto queued = enqueue_locked(table_name, operation, target_id, payload, owner);
  note_write(queued.has_value());
  return queued;
}

std::expected<std::string, std::string> OutboxStore::enqueue_locked(std::string_view table_name,
                                                                    std::string_view operation,
                                                                    std::string_view target_id,
                                                                    std::string_view payload,
                                                                    std::string_view owner) {
  constexpr std::string_view kPrefix = "Outbox enqueue error: ";
  auto id = platform::new_uuid_v4();
  const auto now = unix_seconds(clock_.now_utc());
  auto* stmt = cached(db_.get(), stmts_->insert, kInsert);
  if (stmt == nullptr) return failure(kPrefix, sqlite::error_text(db_.get()));
  stmt->bind(1, id);
  stmt->bind(2, table_name);
  stmt->bind(3, operation);
  stmt->bind(4, target_id);
  stmt->bind(5, payload);
  stmt->bind(6, now);
  stmt->bind(7, owner);
  if (auto r = run_change(db_.get(), *stmt); !r) return failure(kPrefix, r.error());
  return id;
}

std::expected<void, std::string> OutboxStore::merge_update(std::string_view table_name,
                                                           std::string_view target_id,
                                                           std::string_view updates_json,
                                                           std::string_view owner) {
  // One critical section: the pending insert cannot be collected-and-deleted or created between
  // the lookup and the write.
  std::lock_guard lock(mutex_);
  auto merged = merge_update_locked(table_name, target_id, updates_json, owner);
  note_write(merged.has_value());
  return merged;
}

std::expected<void, std::string> OutboxStore::merge_update_locked(std::string_view table_name,
                                                                  std::string_view target_id,
                                                                  std::string_view updates_json,
                                                                  std::string_view owner) {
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
  if (auto r = enqueue_locked(table_name, "UPDATE", target_id, updates_json, owner); !r) {
    return std::unexpected(r.error());
  }
  return {};
}

void OutboxStore::note_write(bool ok) {
  if (ok) {
    health_.failing = false;
    return;
  }
  ++health_.failures;
  health_.failing = true;
  const int code = sqlite3_extended_errcode(db_.get()) & 0xff;
  if (reporter_ && reported_kinds_.insert(code).second) {
    reporter_(sqlite3_errstr(code), sqlite::error_text(db_.get()));
  }
}

void OutboxStore::set_failure_reporter(OutboxFailureReporter reporter) {
  std::lock_guard lock(mutex_);
  reporter_ = std::move(reporter);
}

OutboxWriteHealth OutboxStore::write_health() const {
  std::lock_guard lock(mutex_);
  return health_;
}

std::expected<std::vector<OutboxRow>, std::string> OutboxStore::collect_pending(
    std::int64_t max_rows, std::string_view owner) {
  std::lock_guard lock(mutex_);
  auto* by_session = cached(db_.get(), stmts_->claim_by_session, kClaimBySession);
  if (by_session == nullptr) {
    return failure("Outbox prepare error: ", sqlite::error_text(db_.get()));
  }
  if (auto r = run_change(db_.get(), *by_session); !r) {
    return failure("Outbox claim error: ", r.error());
  }
  auto* sessionless = cached(db_.get(), stmts_->claim_sessionless, kClaimSessionless);
  if (sessionless == nullptr) {
    return failure("Outbox prepare error: ", sqlite::error_text(db_.get()));
  }
  sessionless->bind(1, owner);
  if (auto r = run_change(db_.get(), *sessionless); !r) {
    return failure("Outbox claim error: ", r.error());
  }
  return collect_locked(cached(db_.get(), stmts_->collect, kCollect), owner, max_rows);
}

std::expected<std::vector<std::string>, std::string> OutboxStore::ownerless_sessions(
    std::int64_t max_sessions) {
  std::lock_guard lock(mutex_);
  auto stmt = sqlite::prepare(db_.get(), kOwnerlessSessions);
  if (!stmt) return failure("Outbox query error: ", stmt.error());
  stmt->bind(1, max_sessions);
  std::vector<std::string> sessions;
  for (;;) {
    const int rc = stmt->step();
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return failure("Outbox query error: ", sqlite::error_text(db_.get()));
    sessions.push_back(stmt->column_text(0));
  }
  return sessions;
}

std::expected<std::int64_t, std::string> OutboxStore::assign_session_owner(
    std::string_view session_id, std::string_view owner) {
  std::lock_guard lock(mutex_);
  auto stmt = sqlite::prepare(db_.get(), kAssignSessionOwner);
  if (!stmt) return failure("Outbox claim error: ", stmt.error());
  stmt->bind(1, session_id);
  stmt->bind(2, owner);
  auto changed = run_change(db_.get(), *stmt);
  if (!changed) return failure("Outbox claim error: ", changed.error());
  return *changed;
}

std::expected<std::int64_t, std::string> OutboxStore::count_waiting(
    std::optional<std::string_view> owner) {
  std::lock_guard lock(mutex_);
  auto stmt = sqlite::prepare(db_.get(), kCountWaiting);
  if (!stmt) return failure("Outbox stats error: ", stmt.error());
  if (owner) stmt->bind(1, *owner);
  auto counted = run_count(db_.get(), &*stmt);
  if (!counted) return failure("Outbox stats error: ", counted.error());
  return *counted;
}

std::expected<std::vector<OutboxRow>, std::string> OutboxStore::collect_pending(
    std::int64_t max_rows) {
  std::lock_guard lock(mutex_);
  return collect_locked(cached(db_.get(), stmts_->collect_any_owner, kCollectAnyOwner),
                        std::nullopt, max_rows);
}

std::expected<std::vector<OutboxRow>, std::string> OutboxStore::collect_locked(
    sqlite::Statement* stmt, std::optional<std::string_view> owner, std::int64_t max_rows) {
  if (stmt == nullptr) return failure("Outbox prepare error: ", sqlite::error_text(db_.get()));
  const int bound_owner = owner ? stmt->bind(1, *owner) : sqlite3_bind_null(stmt->get(), 1);
  if (bound_owner != SQLITE_OK || stmt->bind(2, max_rows) != SQLITE_OK ||
      stmt->bind(3, unix_seconds(clock_.now_utc())) != SQLITE_OK ||
      stmt->bind(4, kMaxRetryDelaySeconds) != SQLITE_OK) {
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
  auto removed = remove_locked(delivered);
  if (removed && *removed) stamp_delivery_locked();
  return removed;
}

void OutboxStore::stamp_delivery_locked() {
  // The rows are delivered whatever becomes of the stamp: a failure here is not theirs.
  auto stmt = sqlite::prepare(db_.get(), kStampDelivery);
  if (!stmt) return;
  stmt->bind(1, unix_seconds(clock_.now_utc()));
  (void)stmt->step();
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
  if (deleted > 0) stamp_delivery_locked();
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
  stmt->bind(4, kFirstRetryDelaySeconds);
  stmt->bind(5, kMaxRetryDelaySeconds);
  if (auto r = run_change(db_.get(), *stmt); !r) return failure(kPrefix, r.error());
  return {};
}

std::expected<std::int64_t, std::string> OutboxStore::rewrite_target(std::string_view old_id,
                                                                     std::string_view new_id) {
  std::lock_guard lock(mutex_);
  return rewrite_target_locked(old_id, new_id);
}

std::expected<std::int64_t, std::string> OutboxStore::rewrite_target_locked(
    std::string_view old_id, std::string_view new_id) {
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

std::expected<std::optional<std::int64_t>, std::string> OutboxStore::adopt_session(
    const OutboxRow& local_insert, std::string_view adopted_id) {
  std::lock_guard lock(mutex_);
  if (auto r = sqlite::exec(db_.get(), "BEGIN IMMEDIATE"); !r) {
    return failure("Outbox adoption error: ", r.error());
  }
  auto adopted = [&]() -> std::expected<std::optional<std::int64_t>, std::string> {
    auto removed = remove_locked(local_insert);
    if (!removed) return std::unexpected(removed.error());
    if (!*removed) return std::nullopt;
    auto rewritten = rewrite_target_locked(local_insert.target_id, adopted_id);
    if (!rewritten) return std::unexpected(rewritten.error());
    return *rewritten;
  }();
  if (!adopted || !*adopted) {
    (void)sqlite::exec(db_.get(), "ROLLBACK");
    return adopted;
  }
  if (auto r = sqlite::exec(db_.get(), "COMMIT"); !r) {
    (void)sqlite::exec(db_.get(), "ROLLBACK");
    return failure("Outbox adoption error: ", r.error());
  }
  return adopted;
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

std::expected<bool, std::string> OutboxStore::has_queued_close(std::string_view session_id) {
  std::lock_guard lock(mutex_);
  auto* stmt = cached(db_.get(), stmts_->queued_close, kQueuedClose);
  if (stmt == nullptr) return failure("Outbox query error: ", sqlite::error_text(db_.get()));
  stmt->bind(1, session_id);
  auto found = run_count(db_.get(), stmt);
  if (!found) return failure("Outbox query error: ", found.error());
  return *found != 0;
}

std::expected<QueuedSessionSeconds, std::string> OutboxStore::queued_session_seconds(
    std::string_view session_id) {
  std::lock_guard lock(mutex_);
  auto* stmt = cached(db_.get(), stmts_->queued_totals, kQueuedTotals);
  if (stmt == nullptr) return failure("Outbox query error: ", sqlite::error_text(db_.get()));
  stmt->bind(1, session_id);
  QueuedSessionSeconds seconds;
  for (;;) {
    const int rc = stmt->step();
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      auto error = sqlite::error_text(db_.get());
      stmt->reset();
      return failure("Outbox query error: ", error);
    }
    const auto kind = stmt->column_text(0);
    const auto total = stmt->column_int(1);
    if (kind == "app_focus") seconds.app_focus = total;
    if (kind == "idle") seconds.idle = total;
    if (kind == "locked") seconds.locked = total;
  }
  stmt->reset();
  auto* last = cached(db_.get(), stmts_->queued_last, kQueuedLast);
  if (last == nullptr) return failure("Outbox query error: ", sqlite::error_text(db_.get()));
  last->bind(1, session_id);
  if (last->step() != SQLITE_ROW) {
    auto error = sqlite::error_text(db_.get());
    last->reset();
    return failure("Outbox query error: ", error);
  }
  if (sqlite3_column_type(last->get(), 0) != SQLITE_NULL)
    seconds.last_recorded_at = last->column_text(0);
  last->reset();
  return seconds;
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

std::expected<std::vector<QueuedRow>, std::string> OutboxStore::read_queued(
    std::int64_t after_rowid, std::int64_t max_rows, bool refused_only) {
  constexpr std::string_view kReadQueued =
      "SELECT rowid, id, table_name, operation, target_id, payload, created_at, sync_status, "
      "sync_attempts, last_error, owner_user_id FROM outbox WHERE rowid > ?1 AND "
      "(?3 = 0 OR sync_status = 'failed') ORDER BY rowid LIMIT ?2";
  std::lock_guard lock(mutex_);
  auto stmt = sqlite::prepare(db_.get(), kReadQueued);
  if (!stmt) return failure("Outbox query error: ", stmt.error());
  stmt->bind(1, after_rowid);
  stmt->bind(2, max_rows);
  stmt->bind(3, std::int64_t{refused_only ? 1 : 0});
  const auto optional_text = [&](int col) -> std::optional<std::string> {
    if (sqlite3_column_type(stmt->get(), col) == SQLITE_NULL) return std::nullopt;
    return stmt->column_text(col);
  };
  std::vector<QueuedRow> rows;
  for (;;) {
    const int rc = stmt->step();
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return failure("Outbox query error: ", sqlite::error_text(db_.get()));
    rows.push_back({stmt->column_int(0), stmt->column_text(1), stmt->column_text(2),
                    stmt->column_text(3), stmt->column_text(4), stmt->column_text(5),
                    stmt->column_int(6), stmt->column_text(7), stmt->column_int(8),
                    optional_text(9), optional_text(10)});
  }
  return rows;
}

std::expected<std::optional<std::int64_t>, std::string> OutboxStore::oldest_queued_at() {
  std::lock_guard lock(mutex_);
  auto stmt = sqlite::prepare(db_.get(), "SELECT MIN(created_at) FROM outbox");
  if (!stmt) return failure("Outbox query error: ", stmt.error());
  if (stmt->step() != SQLITE_ROW) {
    return failure("Outbox query error: ", sqlite::error_text(db_.get()));
  }
  if (sqlite3_column_type(stmt->get(), 0) == SQLITE_NULL) return std::nullopt;
  return stmt->column_int(0);
}

std::expected<std::optional<std::int64_t>, std::string> OutboxStore::last_delivery_at() {
  std::lock_guard lock(mutex_);
  auto stmt =
      sqlite::prepare(db_.get(), "SELECT last_delivery_at FROM outbox_deliveries WHERE id = 1");
  if (!stmt) return failure("Outbox query error: ", stmt.error());
  const int rc = stmt->step();
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) return failure("Outbox query error: ", sqlite::error_text(db_.get()));
  return stmt->column_int(0);
}

}  // namespace corvane
