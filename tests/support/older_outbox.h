#pragma once

namespace corvane::testing {

// The outbox table as builds before the owner and retry columns created it: what an upgrade finds.
inline constexpr const char* kOlderOutboxTable = R"sql(
  CREATE TABLE outbox (id TEXT PRIMARY KEY, table_name TEXT NOT NULL, operation TEXT NOT NULL,
    target_id TEXT NOT NULL, payload TEXT NOT NULL, created_at INTEGER NOT NULL,
    sync_status TEXT NOT NULL DEFAULT 'pending', sync_attempts INTEGER NOT NULL DEFAULT 0,
    last_sync_attempt_at INTEGER, last_error TEXT);
)sql";

}  // namespace corvane::testing
