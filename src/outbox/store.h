#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "outbox/sqlite.h"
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

struct OutboxStats {
  std::int64_t pending = 0;
  std::int64_t failed = 0;
};

// The local queue of backend writes, "outbox.db": one connection behind one lock, held only for
// the statements of one operation and never across anything slow.
class OutboxStore {
 public:
  static constexpr int kMaxAttempts = 10;

  // Opens or creates the database and makes sure the table and its indexes exist.
  static std::expected<std::shared_ptr<OutboxStore>, std::string> open(
      const std::filesystem::path& file, const Clock& clock = system_clock());

  std::expected<std::string, std::string> enqueue(std::string_view table_name,
                                                  std::string_view operation,
                                                  std::string_view target_id,
                                                  std::string_view payload);
  // Folds `updates_json` into the target's pending INSERT when there is one; otherwise queues an
  // UPDATE row with `updates_json` as its payload.
  std::expected<void, std::string> merge_update(std::string_view table_name,
                                                std::string_view target_id,
                                                std::string_view updates_json);
  std::expected<std::vector<OutboxRow>, std::string> collect_pending(std::int64_t max_rows);
  // The `delete` operation for a delivered row: deletes it only when it still holds what was
  // delivered (same target and payload). False when it changed meanwhile and stays queued.
  std::expected<bool, std::string> remove(const OutboxRow& delivered);
  // The same for several delivered rows in one transaction (a pass's worth costs one commit
  // instead of one each); the number deleted. On error nothing is deleted.
  std::expected<std::size_t, std::string> remove(std::span<const OutboxRow> delivered);
  std::expected<void, std::string> mark_failed(std::string_view id, std::string_view error);
  // Points every pending or failed row at `new_id` instead of `old_id`, in targets and payloads.
  // Returns the number of payloads rewritten.
  std::expected<std::int64_t, std::string> rewrite_target(std::string_view old_id,
                                                          std::string_view new_id);
  std::expected<std::int64_t, std::string> purge_older_than(std::int64_t cutoff_unix_seconds);
  std::expected<OutboxStats, std::string> stats();

 private:
  struct Statements;
  OutboxStore(sqlite::DbHandle db, std::unique_ptr<Statements> stmts, const Clock& clock);
  std::expected<std::string, std::string> enqueue_locked(std::string_view table_name,
                                                         std::string_view operation,
                                                         std::string_view target_id,
                                                         std::string_view payload);
  std::expected<bool, std::string> remove_locked(const OutboxRow& delivered);

 public:
  ~OutboxStore();

 private:
  std::mutex mutex_;
  sqlite::DbHandle db_;
  std::unique_ptr<Statements> stmts_;
  const Clock& clock_;
};

}  // namespace corvane
