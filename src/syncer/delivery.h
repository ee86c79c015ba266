#pragma once

#include <span>
#include <string>
#include <string_view>

#include "backend/backend_config.h"
#include "backend/http_client.h"
#include "outbox/store.h"
#include "util/stop_signal.h"

namespace corvane {

enum class DeliveryKind {
  Delivered,     // 2xx
  AuthRejected,  // 401, 403
  Conflict,      // 409
  // Any other refusal, an update that changed no row, or an operation the syncer cannot send.
  Failed,
  // The backend could not be reached, asked to be left alone or is in trouble (no response, 408,
  // 429, every 5xx and the 520-599 answers of a proxy in front of it). Not the row's fault: it is
  // left as it is and tried again at a later pass.
  Unreachable,
};

struct DeliveryOutcome {
  DeliveryKind kind = DeliveryKind::Failed;
  // "HTTP {status}: {excerpt}", "Network error: {detail}" or "Unknown operation: {operation}";
  // empty when delivered.
  std::string message;
  // The answer's status; 0 without one.
  long status = 0;
  // The answer's Retry-After header, as sent; empty when absent.
  std::string retry_after{};
};

inline constexpr std::size_t kDeliveryExcerptChars = 300;

// Whether a refusal says the backend is unreachable or overloaded rather than refusing the row.
bool is_unreachable_status(long status);

// The request that delivers `row`: POST with merge-duplicates for an INSERT, PATCH on the row id
// for an UPDATE (answering the ids of the rows it changed); none for any other operation.
std::optional<HttpRequest> delivery_request(const BackendConfig& backend, const OutboxRow& row,
                                            std::string_view access_token);

// The client of one pass: the backend's connect and stall limits, no total limit, ended by
// `cancel`. Its connection is kept from one row to the next.
std::expected<HttpClient, std::string> delivery_client(const BackendConfig& backend,
                                                       const StopSignal* cancel);

// Sends one row and classifies the answer.
DeliveryOutcome deliver_row(const HttpClient& client, const BackendConfig& backend,
                            const OutboxRow& row, std::string_view access_token);

// The request that inserts `rows` (INSERT rows of one table, see InsertBatches) together: a
// JSON array of their payloads, sent as stored, with merge-duplicates.
HttpRequest batch_request(const BackendConfig& backend, std::span<const OutboxRow> rows,
                          std::string_view access_token);

// Sends `rows` as one insert and classifies the answer as for one row: the backend takes the
// whole array or none of it.
DeliveryOutcome deliver_batch(const HttpClient& client, const BackendConfig& backend,
                              std::span<const OutboxRow> rows, std::string_view access_token);

}  // namespace corvane
