#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "outbox/sqlite.h"
#include "platform/system_clock.h"
#include "util/clock.h"

namespace corvane {

// A queued write as the syncer sees it.
struct OutboxRow {
  std::string id;
  std::string table_name;
  std::string operation;
  std::string target_id;
  std::string payload;
  std::int64_t sync_attempts = 0;
};

// A queued row with its delivery state, as the employee's own view and export read it.
struct QueuedRow {
  std::int64_t rowid = 0;  // the order rows were queued in; pages continue after the last one
  std::string id;
  std::string table_name;
  std::string operation;
  std::string target_id;
  std::string payload;
  std::int64_t created_at = 0;
  std::string sync_status;
  std::int64_t sync_attempts = 0;
  std::optional<std::string> last_error;
  std::optional<std::string> owner_user_id;
};

struct OutboxStats {
  std::int64_t pending = 0;
  std::int64_t failed = 0;
};

// Seconds of a session's queued activity events, by kind.
struct QueuedSessionSeconds {
  std::int64_t app_focus = 0;
  std::int64_t idle = 0;
  std::int64_t locked = 0;
  // The latest end of its queued events and heartbeats, as written in them.
  std::optional<std::string> last_recorded_at;
};

// Whether the queue can still be written to: the writes that failed since the file was opened,
// and whether the latest one failed (a full disk that got space back reads false again).
struct OutboxWriteHealth {
  std::int64_t failures = 0;
  bool failing = false;
};

// Told of the first failed write of each kind (the engine's result code: disk full, read-only,
// corrupt, ...), with the error text.
using OutboxFailureReporter = std::function<void(std::string_view kind, std::string_view error)>;

// The local queue of backend writes, "outbox.db": one connection behind one lock, held only for
// the statements of one operation and never across anything slow.
class OutboxStore {
 public:
  static constexpr int kMaxAttempts = 10;
  // A refused row waits this long before its next attempt, four times longer after each further
  // refusal, up to kMaxRetryDelaySeconds.
  static constexpr std::int64_t kFirstRetryDelaySeconds = 30;
  static constexpr std::int64_t kMaxRetryDelaySeconds = 3600;

  // Opens or creates the database and makes sure the table and its indexes exist.
  static std::expected<std::shared_ptr<OutboxStore>, std::string> open(
      const std::filesystem::path& file, const Clock& clock = platform::system_clock());

  // Queues a write on behalf of `owner` (the user id whose token delivers it). A row without an
  // owner goes to the owner of its session once known (see collect_pending and
  // assign_session_owner).
  std::expected<std::string, std::string> enqueue(std::string_view table_name,
                                                  std::string_view operation,
                                                  std::string_view target_id,
                                                  std::string_view payload,
                                                  std::string_view owner = {});
  // Folds `updates_json` into the target's pending INSERT when there is one; otherwise queues an
  // UPDATE row with `updates_json` as its payload, owned by `owner`.
  std::expected<void, std::string> merge_update(std::string_view table_name,
                                                std::string_view target_id,
                                                std::string_view updates_json,
                                                std::string_view owner = {});
  // Up to `max_rows` of `owner`'s rows that are due, in delivery order. The rows of a session
  // whose insert is still queued wait behind it and are not collected. First, rows without an
  // owner go to the owner of their session when a session row queued here names one, and those
  // that name no session become `owner`'s. Other users' rows are left untouched.
  std::expected<std::vector<OutboxRow>, std::string> collect_pending(std::int64_t max_rows,
                                                                     std::string_view owner);
  // Up to `max_sessions` sessions named by rows still without an owner (after collect_pending's
  // claims): their owner is for the backend to tell.
  std::expected<std::vector<std::string>, std::string> ownerless_sessions(
      std::int64_t max_sessions);
  // Gives the rows of `session_id` that have no owner to `owner`; the number of rows changed.
  std::expected<std::int64_t, std::string> assign_session_owner(std::string_view session_id,
                                                                std::string_view owner);
  // The rows still to be delivered (not given up on), of `owner` or of everyone.
  std::expected<std::int64_t, std::string> count_waiting(
      std::optional<std::string_view> owner = std::nullopt);
  // The same for every owner's due rows, claiming none (tools and inspection).
  std::expected<std::vector<OutboxRow>, std::string> collect_pending(std::int64_t max_rows);
  // The `delete` operation for a delivered row: deletes it only when it still holds what was
  // delivered (same target and payload). False when it changed meanwhile and stays queued.
  std::expected<bool, std::string> remove(const OutboxRow& delivered);
  // The same for several delivered rows in one transaction (a pass's worth costs one commit
  // instead of one each); the number deleted. On error nothing is deleted.
  std::expected<std::size_t, std::string> remove(std::span<const OutboxRow> delivered);
  // Spends one of the row's attempts and schedules the next one after the retry delay.
  std::expected<void, std::string> mark_failed(std::string_view id, std::string_view error);
  // Points every pending or failed row at `new_id` instead of `old_id`, in targets and payloads.
  // Returns the number of payloads rewritten.
  std::expected<std::int64_t, std::string> rewrite_target(std::string_view old_id,
                                                          std::string_view new_id);
  // The adoption of a session the backend already holds: deletes the local insert (only if it is
  // unchanged, as `remove`) and points the queued rows at `adopted_id`, in one transaction. The
  // number of payloads rewritten; nothing when the insert changed meanwhile (nothing is done then).
  std::expected<std::optional<std::int64_t>, std::string> adopt_session(
      const OutboxRow& local_insert, std::string_view adopted_id);
  // Deletes the rows given up on (every attempt spent) that were queued before the cutoff.
  std::expected<std::int64_t, std::string> purge_older_than(std::int64_t cutoff_unix_seconds);
  // Whether the close of `session_id` is queued and still to be delivered (a close given up on
  // does not count: it will never close the session).
  std::expected<bool, std::string> has_queued_close(std::string_view session_id);
  // The seconds of `session_id`'s activity events still queued.
  std::expected<QueuedSessionSeconds, std::string> queued_session_seconds(
      std::string_view session_id);
  std::expected<OutboxStats, std::string> stats();
  // Up to `max_rows` rows queued after `after_rowid`, in queueing order; with `refused_only`, only
  // rows the backend refused at least once.
  std::expected<std::vector<QueuedRow>, std::string> read_queued(std::int64_t after_rowid,
                                                                 std::int64_t max_rows,
                                                                 bool refused_only = false);
  // When the backend last accepted a row, since the file was created; nothing before the first.
  std::expected<std::optional<std::int64_t>, std::string> last_delivery_at();
  // When the oldest row still queued was queued; nothing for an empty queue.
  std::expected<std::optional<std::int64_t>, std::string> oldest_queued_at();

  void set_failure_reporter(OutboxFailureReporter reporter);
  OutboxWriteHealth write_health() const;

 private:
  struct Statements;
  OutboxStore(sqlite::DbHandle db, std::unique_ptr<Statements> stmts, const Clock& clock);
  std::expected<std::string, std::string> enqueue_locked(std::string_view table_name,
                                                         std::string_view operation,
                                                         std::string_view target_id,
                                                         std::string_view payload,
                                                         std::string_view owner);
  std::expected<std::vector<OutboxRow>, std::string> collect_locked(
      sqlite::Statement* stmt, std::optional<std::string_view> owner, std::int64_t max_rows);
  std::expected<void, std::string> merge_update_locked(std::string_view table_name,
                                                       std::string_view target_id,
                                                       std::string_view updates_json,
                                                       std::string_view owner);
  std::expected<bool, std::string> remove_locked(const OutboxRow& delivered);
  std::expected<std::int64_t, std::string> rewrite_target_locked(std::string_view old_id,
                                                                 std::string_view new_id);
  // Notes now as the last delivery.
  void stamp_delivery_locked();
  // Counts a write's outcome; the first failure of each kind goes to the reporter.
  void note_write(bool ok);

 public:
  ~OutboxStore();

 private:
  mutable std::mutex mutex_;
  sqlite::DbHandle db_;
  OutboxFailureReporter reporter_;
  std::set<int> reported_kinds_;
  OutboxWriteHealth health_;
  std::unique_ptr<Statements> stmts_;
  const Clock& clock_;
};

}  // namespace corvane
