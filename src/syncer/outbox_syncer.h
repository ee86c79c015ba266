#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "monitoring/monitoring_context.h"
#include "outbox/store.h"
#include "sessions/session_state.h"
#include "syncer/delivery.h"
#include "syncer/pass_pacing.h"
#include "token_manager/auth_services.h"
#include "util/clock.h"
#include "util/event_sink.h"
#include "util/stop_signal.h"
#include "util/turn.h"

namespace corvane {

// What the syncer works with. `cancel` ends a request in progress and the pass (agent exit).
// `turn`, when given, is held for each tick: the passes of one process never overlap.
struct SyncerInputs {
  const Clock& clock;
  AuthServices auth;
  std::shared_ptr<OutboxStore> outbox;
  std::shared_ptr<MonitoringContext> monitoring;
  std::shared_ptr<SessionState> session_state;
  EventSink& events;
  const StopSignal* cancel = nullptr;
  Turn* turn = nullptr;
  // The draws that spread passes out; none: a source seeded from the system's generator.
  UniformSource uniform{};
};

// Empties the outbox into the backend: every tick it makes sure it holds a usable access token
// (refreshing, or re-authenticating silently with the stored password), then delivers the due
// rows in the store's priority order, inserts of one table up to kRowsPerRequest to a request,
// in at most kRequestsPerPass requests.
class OutboxSyncer {
 public:
  static constexpr std::chrono::seconds kTickPeriod{30};
  // More than this between two ticks means the machine slept: the token is refreshed first.
  static constexpr std::chrono::seconds kWakeThreshold{300};
  static constexpr std::int64_t kRequestsPerPass = 50;
  static constexpr std::size_t kRowsPerRequest = 50;
  // A row that ended this many passes in a row is suspected of causing the failure itself (a
  // reset or a 503 for that request alone): the rows behind it are tried first.
  static constexpr int kStallPasses = 3;
  // Sessions of rows without an owner asked about per pass (see resolve_session_owners).
  static constexpr std::size_t kOwnerLookupsPerPass = 10;

  explicit OutboxSyncer(SyncerInputs inputs);

  // One tick: wake check, token step, then one pass.
  void tick();
  // The task until `stop`: the first tick anywhere in the first `period`, then one tick after
  // each wait of next_pass_wait on the clock's monotonic time.
  void run(const StopSignal& stop, std::chrono::nanoseconds period = kTickPeriod);

  bool auth_expired_reported() const { return auth_expired_reported_; }
  // How the last tick ended, for the wait before the next one.
  const PassEnding& pass_ending() const { return ending_; }

 private:
  enum class Flow { Continue, StopPass };
  enum class ReauthKind { Session, NoCredentials, PasswordChanged, Network };
  struct Reauth {
    ReauthKind kind = ReauthKind::Network;
    std::string access_token;
  };

  bool cancelled() const { return in_.cancel != nullptr && in_.cancel->requested(); }
  std::optional<std::string> token_for_pass(bool wake);
  Reauth reauthenticate();
  // After a re-authentication: the new token, or nothing once the loss has been reported.
  std::optional<std::string> token_after_reauth(const Reauth& reauth);
  void report_recovered();
  void report_expired(ReauthKind kind);

  // How far a batch has come through a refusal of its token.
  enum class AuthStep { First, Refreshed, Reauthenticated };

  void pass(std::string batch_token);
  // Delivers `rows` while requests are left; false when the pass must stop.
  bool deliver_rows(const std::vector<OutboxRow>& rows, std::string& batch_token);
  // One request for `rows`; a refusal that may be one row's is narrowed down by halves, each row
  // then judged alone as it always is.
  Flow deliver_batch_rows(std::span<const OutboxRow> rows, std::string& batch_token, AuthStep step);
  Flow split_batch(std::span<const OutboxRow> rows, std::string& batch_token);
  Flow batch_unreachable(std::span<const OutboxRow> rows, const DeliveryOutcome& outcome,
                         std::string& batch_token);
  // Every delivery request goes through these: they count the pass's requests and note what
  // the answer says about the backend (reachable, asking for rest).
  DeliveryOutcome send_row(const OutboxRow& row, const std::string& token);
  DeliveryOutcome send_batch(std::span<const OutboxRow> rows, const std::string& token);
  void note_answer(const DeliveryOutcome& outcome);
  // The token after the backend refused `rejected`: refreshed, or from a silent
  // re-authentication; nothing when the pass must stop.
  std::optional<std::string> token_after_refusal(const std::string& rejected);
  // Whether the token manager's user is no longer the pass's owner (logged once a pass): the pass
  // then ends, spending no attempt, for no other user's token may carry the owner's rows.
  bool owner_changed();
  // `token`, unless the pass's owner is no longer the one signed in.
  std::optional<std::string> owners_token(std::optional<std::string> token);
  // Rows queued without an owner by an earlier build: the backend says whose session each names,
  // under the signed-in user's token, and the rows go to that owner. The number given to `owner`.
  std::int64_t resolve_session_owners(const std::string& batch_token, const std::string& owner);
  std::expected<HttpClient*, std::string> client();
  Flow handle_delivery(const OutboxRow& row, const DeliveryOutcome& outcome,
                       std::string& batch_token);
  Flow refresh_and_retry(const OutboxRow& row, std::string& batch_token);
  Flow unreachable(const OutboxRow& row, const DeliveryOutcome& outcome);
  Flow reauthenticate_and_retry(const OutboxRow& row, const DeliveryOutcome& refused,
                                std::string& batch_token);
  // The suspect of the pass, tried once more after the rows behind it went through.
  void retry_suspect(std::string& batch_token);
  void spend_attempt(const OutboxRow& row, std::string_view message);
  void mark_failed(const OutboxRow& row, std::string_view message);
  void finish_recovery();
  Flow recover_conflict(const OutboxRow& row, const DeliveryOutcome& conflict,
                        const std::string& token, bool retry);
  bool names_replaced_id(const OutboxRow& row) const;
  // Delivered rows are deleted together, at the end of the pass or before an adoption.
  void remove_delivered(const OutboxRow& row);
  void flush_delivered();
  void postpone(const OutboxRow& row, const DeliveryOutcome& outcome);
  void rewrite_late_rows_of_adoptions();

  SyncerInputs in_;
  // Session ids replaced by an adoption during the current pass: rows collected before it still
  // name them and wait for the next pass, which sends them rewritten.
  std::vector<std::string> replaced_ids_;
  // Every adoption of this run (local id → adopted id): a row queued after it that still names
  // the local session (the focus record open at the time, closed later) is pointed at the adopted
  // one before each pass.
  std::map<std::string, std::string, std::less<>> adoptions_;
  std::vector<OutboxRow> delivered_;
  // Rows handled in the current pass: a row collected again in the same pass is not sent twice.
  std::set<std::string, std::less<>> seen_in_pass_;
  // A session insert was delivered in the current round of the pass.
  bool session_delivered_ = false;
  // The batch token was issued during this tick: a 403 on it is a refusal of the row (row-level
  // security), not of the token, and forces no refresh.
  bool fresh_token_ = false;
  // Sessions of ownerless rows each user has asked the backend about and was shown nothing of.
  std::set<std::pair<std::string, std::string>> owner_checked_;
  // Whose rows the current pass delivers, and whether its end for a change of user was logged.
  std::string pass_owner_;
  bool owner_change_logged_ = false;
  // Consecutive passes each row ended (by id); a delivered or refused row is forgotten.
  std::map<std::string, int, std::less<>> pass_endings_;
  // This pass's row set aside as the suspected cause of its failures, and whether rows behind it
  // got through.
  std::optional<OutboxRow> suspect_;
  bool delivered_after_suspect_ = false;
  // Kept from pass to pass, so that a pass reuses the previous one's connection (and TLS
  // session) when the backend kept it open; a connection it closed is replaced on the next use.
  std::optional<HttpClient> client_;
  std::chrono::nanoseconds last_tick_;
  bool auth_expired_reported_ = false;
  UniformSource uniform_;
  // Requests the current pass may still send.
  std::int64_t requests_left_ = 0;
  // The last pass ended with the backend out of reach; the next answer ends that outage.
  bool outage_ = false;
  // The backend answered a request of the current batch.
  bool answered_ = false;
  PassEnding ending_;
  // The wait planned before the current tick: a Retry-After longer than the wake threshold is not
  // a suspended machine.
  std::chrono::nanoseconds planned_wait_{0};
  // A usable token was obtained since "auth-expired"; "auth-recovered" goes at the end of the tick
  // unless the backend refused a freshly issued token in it.
  bool recovery_pending_ = false;
  bool token_refused_in_tick_ = false;
  // A refresh token restored without network has been exchanged; "auth-recovered" is owed.
  bool restored_recovery_pending_ = false;
};

}  // namespace corvane
