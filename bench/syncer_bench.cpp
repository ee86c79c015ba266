// Outbox syncer costs against the backend stand-in, each against a baseline of the same run:
//  - the syncer delivering 100 queued rows (one pass, two requests) vs. a raw libcurl loop POSTing
//  the same
//    100 rows (same headers, one reused handle) to the same stand-in: throughput ratio, target
//    >= 0.9x. Every side's untimed set-up is the same: the rows are made and queued in an outbox
//    file, as the agent queues them. (Queuing 100 rows slows the requests that follow it on the
//    test machines by about 40 %, outbox or not; a baseline without it would count that against
//    the syncer.)
//  - a backlog of 1,000 queued rows delivered by the syncer (inserts of a table go 50 to a
//    request) vs. the same backlog one row per request, as passes delivered it before (collect 50,
//    send each, delete them together), without the 30 s between those passes: rows per second,
//    target >= 10x. The stand-in's database flushes each commit to disk here, as the hosted one
//    does (scripts/test-syncer-stack --bench starts it so): with the tests' setting, which skips
//    the flush, the commit that every request costs the hosted database would go uncounted.
//  - CPU time of an idle tick (nobody signed in; signed in with an empty outbox).
// Needs a running stand-in (DEVSTACK_ORIGIN, DEVSTACK_ANON_KEY, DEVSTACK_DB_URL):
//   bash scripts/test-syncer-stack --bench
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "commands/auth_commands.h"
#include "platform/sim/sim_secret_store.h"
#include "platform/system_clock.h"
#include "platform/uuid.h"
#include "syncer/outbox_syncer.h"
#include "util/time_format.h"

namespace {

using namespace corvane;

constexpr int kRows = 100;
constexpr int kBacklogRows = 1000;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string psql(const std::string& statement) {
  const std::string command =
      "psql \"$DEVSTACK_DB_URL\" -X -q -A -t -v ON_ERROR_STOP=1 -c '" + statement + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  char buf[512];
  while (pipe && std::fgets(buf, sizeof buf, pipe.get()) != nullptr)
    out += buf;
  while (!out.empty() && out.back() == '\n')
    out.pop_back();
  return out;
}

struct NoEvents final : EventSink {
  void emit(std::string_view, const nlohmann::json&) override {}
};

// One signed-in employee with one closed work session, an outbox and a syncer, shared by the
// benchmarks.
struct Bench {
  Bench() {
    dir = std::filesystem::temp_directory_path() /
          ("corvane-syncer-bench-" + platform::new_uuid_v4());
    std::filesystem::create_directories(dir);
    const auto email = "bench-" + platform::new_uuid_v4() + "@corvane.test";
    const auto password = "Pw-" + platform::new_uuid_v4();
    user_id = psql("select devstack.create_user($q$" + email + "$q$, $q$" + password +
                   "$q$, $$Banc$$, $$employee$$)");
    session = platform::new_uuid_v4();
    psql(
        "insert into work_sessions (id, user_id, computer_hostname, started_at, ended_at) values "
        "($$" +
        session + "$$, $$" + user_id + "$$, $$bench$$, now(), now())");
    vault = std::make_shared<CredentialVault>(secrets, dir / "last_user.txt");
    tokens = std::make_shared<TokenManager>(platform::system_clock(), backend, vault, log);
    idle_tokens = std::make_shared<TokenManager>(platform::system_clock(), backend, vault, log);
    ok = login(AuthServices{backend, tokens, vault, log}, email, password).has_value();
    outbox = OutboxStore::open(dir / "outbox.db").value();
    scratch_outbox = OutboxStore::open(dir / "scratch.db").value();
    idle_outbox = OutboxStore::open(dir / "idle.db").value();
  }
  ~Bench() { std::filesystem::remove_all(dir); }

  std::string heartbeat(const std::string& id) const {
    return nlohmann::json{{"id", id},
                          {"work_session_id", session},
                          {"recorded_at", format_rfc3339_utc(platform::system_clock().now_utc())},
                          {"keyboard_strokes_count", 42},
                          {"mouse_movements_count", 17}}
        .dump();
  }

  OutboxSyncer syncer(std::shared_ptr<TokenManager> with, std::shared_ptr<OutboxStore> store) {
    return OutboxSyncer(
        {.clock = platform::system_clock(),
         .auth = {backend, std::move(with), vault, log},
         .outbox = std::move(store),
         .monitoring = std::make_shared<MonitoringContext>(platform::system_clock()),
         .session_state = std::make_shared<SessionState>("bench"),
         .events = events});
  }

  std::filesystem::path dir;
  AgentLog log{platform::system_clock(), [](std::string_view) {}};
  platform::SimSecretStore secrets;
  BackendConfig backend{env("DEVSTACK_ORIGIN"), env("DEVSTACK_ANON_KEY")};
  std::shared_ptr<CredentialVault> vault;
  std::shared_ptr<TokenManager> tokens, idle_tokens;
  std::shared_ptr<OutboxStore> outbox, idle_outbox;
  // Where the baselines queue their rows during set-up (and empty it again).
  std::shared_ptr<OutboxStore> scratch_outbox;
  NoEvents events;
  std::string user_id, session;
  bool ok = false;
};

Bench& bench() {
  static Bench b;
  return b;
}

// The baselines' set-up: 100 new heartbeat rows, queued in the scratch outbox as the syncer's
// side queues its own (then emptied again).
std::vector<OutboxRow> queued_heartbeats(Bench& b) {
  std::vector<OutboxRow> rows(kRows);
  for (auto& row : rows) {
    row.id = platform::new_uuid_v4();
    row.table_name = "activity_heartbeats";
    row.operation = "INSERT";
    row.target_id = row.id;
    row.payload = b.heartbeat(row.id);
    (void)b.scratch_outbox->enqueue(row.table_name, row.operation, row.id, row.payload, b.user_id);
  }
  (void)b.scratch_outbox->purge_older_than(std::numeric_limits<std::int64_t>::max());
  return rows;
}

bool ready(benchmark::State& state) {
  if (env("DEVSTACK_ORIGIN").empty()) {
    state.SkipWithError("no backend stand-in (DEVSTACK_ORIGIN unset)");
    return false;
  }
  if (!bench().ok) {
    state.SkipWithError("could not sign in to the stand-in");
    return false;
  }
  return true;
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) {
  return size * count;
}

void BM_RawCurlPostLoop(benchmark::State& state) {
  if (!ready(state)) return;
  Bench& b = bench();
  const auto token = b.tokens->get_valid_token().text;
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, ("apikey: " + b.backend.project_key).c_str());
  headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Prefer: resolution=merge-duplicates");
  headers = curl_slist_append(headers, "Expect:");
  const auto url = b.backend.origin + "/rest/v1/activity_heartbeats";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  std::vector<OutboxRow> rows;
  for (auto _ : state) {
    state.PauseTiming();
    rows = queued_heartbeats(b);
    state.ResumeTiming();
    for (const auto& row : rows) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, row.payload.c_str());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(row.payload.size()));
      if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("POST failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}
BENCHMARK(BM_RawCurlPostLoop)
    ->Name("baseline/raw_curl_post_100")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_SyncerPass(benchmark::State& state) {
  if (!ready(state)) return;
  Bench& b = bench();
  auto syncer = b.syncer(b.tokens, b.outbox);
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kRows; ++i) {
      const auto id = platform::new_uuid_v4();
      (void)b.outbox->enqueue("activity_heartbeats", "INSERT", id, b.heartbeat(id), b.user_id);
    }
    state.ResumeTiming();
    syncer.tick();
  }
  if (b.outbox->stats()->pending != 0) state.SkipWithError("rows left undelivered");
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SyncerPass)->Name("syncer/pass_100")->Unit(benchmark::kMillisecond)->UseRealTime();

// The pass's transport alone: the same rows through deliver_row on one client, no outbox.
void BM_DeliverRows(benchmark::State& state) {
  if (!ready(state)) return;
  Bench& b = bench();
  const auto token = b.tokens->get_valid_token().text;
  auto client = delivery_client(b.backend, {});
  std::vector<OutboxRow> rows;
  for (auto _ : state) {
    state.PauseTiming();
    rows = queued_heartbeats(b);
    state.ResumeTiming();
    for (const auto& row : rows) {
      if (deliver_row(*client, b.backend, row, token).kind != DeliveryKind::Delivered) {
        state.SkipWithError("delivery failed");
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
void queue_backlog(Bench& b) {
  for (int i = 0; i < kBacklogRows; ++i) {
    const auto id = platform::new_uuid_v4();
    (void)b.outbox->enqueue("activity_heartbeats", "INSERT", id, b.heartbeat(id), b.user_id);
  }
}

void BM_BacklogOneRowPerRequest(benchmark::State& state) {
  if (!ready(state)) return;
  Bench& b = bench();
  const auto token = b.tokens->get_valid_token().text;
  auto client = delivery_client(b.backend, {});
  for (auto _ : state) {
    state.PauseTiming();
    queue_backlog(b);
    state.ResumeTiming();
    while (true) {
      auto rows = b.outbox->collect_pending(OutboxSyncer::kRequestsPerPass, b.user_id);
      if (!rows || rows->empty()) break;
      for (const auto& row : *rows) {
        if (deliver_row(*client, b.backend, row, token).kind != DeliveryKind::Delivered) {
          state.SkipWithError("delivery failed");
        }
      }
      (void)b.outbox->remove(std::span<const OutboxRow>(*rows));
    }
  }
  state.SetItemsProcessed(state.iterations() * kBacklogRows);
}
BENCHMARK(BM_BacklogOneRowPerRequest)
    ->Name("baseline/backlog_1000_one_row_per_request")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

void BM_SyncerBacklog(benchmark::State& state) {
  if (!ready(state)) return;
  Bench& b = bench();
  auto syncer = b.syncer(b.tokens, b.outbox);
  for (auto _ : state) {
    state.PauseTiming();
    queue_backlog(b);
    state.ResumeTiming();
    syncer.tick();
  }
  if (b.outbox->stats()->pending != 0) state.SkipWithError("rows left undelivered");
  state.SetItemsProcessed(state.iterations() * kBacklogRows);
}
BENCHMARK(BM_SyncerBacklog)
    ->Name("syncer/backlog_1000")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

BENCHMARK(BM_DeliverRows)
    ->Name("syncer/deliver_row_100_no_outbox")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_IdleTickSignedOut(benchmark::State& state) {
  if (!ready(state)) return;
  auto syncer = bench().syncer(bench().idle_tokens, bench().idle_outbox);
  for (auto _ : state)
    syncer.tick();
}
BENCHMARK(BM_IdleTickSignedOut)->Name("syncer/idle_tick_signed_out");

void BM_IdleTickEmptyOutbox(benchmark::State& state) {
  if (!ready(state)) return;
  auto syncer = bench().syncer(bench().tokens, bench().idle_outbox);
  for (auto _ : state)
    syncer.tick();
}
BENCHMARK(BM_IdleTickEmptyOutbox)->Name("syncer/idle_tick_empty_outbox");

// The ratio is taken from the medians of repetitions run in random interleaving, so that a
// machine whose load changes during the run weighs on both sides alike.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      const auto name = run.benchmark_name();
      if (name.rfind("baseline/raw_curl_post_100", 0) == 0) raw_ = run.GetAdjustedRealTime();
      if (name.rfind("syncer/pass_100", 0) == 0) pass_ = run.GetAdjustedRealTime();
      if (name.rfind("baseline/backlog_1000", 0) == 0) one_by_one_ = run.GetAdjustedRealTime();
      if (name.rfind("syncer/backlog_1000", 0) == 0) backlog_ = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (raw_ > 0 && pass_ > 0) {
      std::printf("\nsyncer throughput / raw libcurl loop = %.2fx (target >= 0.9x)\n",
                  raw_ / pass_);
    }
    if (one_by_one_ > 0 && backlog_ > 0) {
      std::printf(
          "1,000-row backlog: %.0f rows/s in batches, %.0f rows/s one row per request = %.1fx "
          "(target >= 10x)\n",
          kBacklogRows * 1000.0 / backlog_, kBacklogRows * 1000.0 / one_by_one_,
          one_by_one_ / backlog_);
      std::printf("(the stand-in's database flushes commits to disk: %s)\n",
                  psql("show fsync").c_str());
    }
  }

 private:
  double raw_ = 0, pass_ = 0, one_by_one_ = 0, backlog_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // Defaults for a stable ratio; flags given on the command line come after and win.
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=7";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {repetitions.data(), interleave.data(), aggregates.data()});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
