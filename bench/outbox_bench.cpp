// Outbox costs, reported against a baseline measured in the same run:
//  - enqueue vs. a bare prepared INSERT of the same row (a random id, as the store makes) into the
//    same table with the same indexes, on a connection with the same pragmas; the same insert with
//    time-ordered ids, to see what the key's order costs;
//  - collect_pending(50) at backlogs of 1,000, 10,000 and 100,000 rows.
// Run: build/release/bench/outbox_bench
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "outbox/store.h"
#include "platform/uuid.h"

namespace {

using namespace corvane;

const std::string kPayload =
    R"({"event_type":"app_focus","id":"5b0c2a9e-3f0e-4a59-9d7e-0d4f6c2a8b11","session_id":)"
    R"("0f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a","started_at":"2025-03-04T08:15:30.123+00:00",)"
    R"("app_name":"code.exe","window_title":"outbox.cpp - Visual Studio Code"})";

std::filesystem::path fresh_db(const std::string& name) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("corvane-bench-" + platform::new_uuid_v4());
  std::filesystem::create_directories(dir);
  return dir / name;
}

void remove_db(const std::filesystem::path& file) {
  std::filesystem::remove_all(file.parent_path());
}

// The store's own table and indexes: the baseline differs from enqueue only by the store's code.
constexpr const char* kRealTable =
    "CREATE TABLE outbox (id TEXT PRIMARY KEY, table_name TEXT NOT NULL, operation TEXT NOT NULL, "
    "target_id TEXT NOT NULL, payload TEXT NOT NULL, created_at INTEGER NOT NULL, sync_status "
    "TEXT NOT NULL DEFAULT 'pending', sync_attempts INTEGER NOT NULL DEFAULT 0, "
    "last_sync_attempt_at INTEGER, last_error TEXT, owner_user_id TEXT, next_attempt_at INTEGER "
    "NOT NULL DEFAULT 0);"
    "CREATE INDEX idx_outbox_status_created ON outbox(sync_status, created_at);"
    "CREATE INDEX idx_outbox_target ON outbox(table_name, target_id, sync_status);"
    "CREATE INDEX idx_outbox_owner_delivery ON outbox(owner_user_id, CASE table_name WHEN "
    "'work_sessions' THEN 1 WHEN 'activity_events' THEN 2 WHEN 'activity_heartbeats' THEN 3 ELSE "
    "4 END, created_at) WHERE sync_status IN ('pending', 'failed') AND sync_attempts < 10;"
    "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA cache_size = -2000;";

// A random id as the store makes them.
std::string random_id() {
  return platform::new_uuid_v4();
}

// A time-ordered id (UUID version 7 layout: milliseconds since 1970, then a counter, then the
// random bits), at the cost of one random id.
std::string time_ordered_id() {
  static std::uint64_t last_ms = 0;
  static std::uint32_t counter = 0;
  const auto ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  counter = ms == last_ms ? counter + 1 : 0;
  last_ms = ms;
  std::string id = platform::new_uuid_v4();
  char head[32];
  std::snprintf(head, sizeof head, "%08llx-%04llx-7%03x",
                static_cast<unsigned long long>((ms >> 16) & 0xffffffff),
                static_cast<unsigned long long>(ms & 0xffff), counter & 0xfff);
  id.replace(0, 18, head);
  return id;
}

void bare_insert(benchmark::State& state, std::string (*make_id)()) {
  const auto file = fresh_db("bare.db");
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db, kRealTable, nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO outbox (id, table_name, operation, target_id, payload, "
                     "created_at, owner_user_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                     -1, &stmt, nullptr);
  std::int64_t n = 0;
  for (auto _ : state) {
    const std::string id = make_id();
    sqlite3_bind_text(stmt, 1, id.c_str(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, "activity_events", -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 3, "INSERT", -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 4, "5b0c2a9e-3f0e-4a59-9d7e-0d4f6c2a8b11", -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 5, kPayload.c_str(), static_cast<int>(kPayload.size()), SQLITE_STATIC);
    sqlite3_bind_int64(stmt, 6, 1741075200 + ++n);
    sqlite3_bind_text(stmt, 7, "0f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a", -1, SQLITE_STATIC);
    if (sqlite3_step(stmt) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  remove_db(file);
}

void BM_BareInsert(benchmark::State& state) {
  bare_insert(state, &random_id);
}
BENCHMARK(BM_BareInsert)->Name("baseline/bare_prepared_insert");

void BM_BareInsertTimeOrdered(benchmark::State& state) {
  bare_insert(state, &time_ordered_id);
}
BENCHMARK(BM_BareInsertTimeOrdered)->Name("variant/bare_insert_time_ordered_ids");

void BM_Enqueue(benchmark::State& state) {
  const auto file = fresh_db("outbox.db");
  auto store = OutboxStore::open(file).value();
  for (auto _ : state) {
    auto id = store->enqueue("activity_events", "INSERT", "5b0c2a9e-3f0e-4a59-9d7e-0d4f6c2a8b11",
                             kPayload, "0f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a");
    if (!id) state.SkipWithError(id.error().c_str());
  }
  store.reset();
  remove_db(file);
}
BENCHMARK(BM_Enqueue)->Name("outbox/enqueue");

void BM_CollectPending(benchmark::State& state) {
  const auto file = fresh_db("outbox.db");
  auto store = OutboxStore::open(file).value();
  const char* tables[] = {"activity_heartbeats", "activity_events", "work_sessions"};
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    (void)store->enqueue(tables[i % 3], "INSERT", platform::new_uuid_v4(), kPayload);
  }
  for (auto _ : state) {
    auto rows = store->collect_pending(50);
    if (!rows || rows->size() != 50) state.SkipWithError("collect failed");
    benchmark::DoNotOptimize(rows);
  }
  store.reset();
  remove_db(file);
}
BENCHMARK(BM_CollectPending)
    ->Name("outbox/collect_pending")
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond);

// Prints the ratios the targets are stated in, from the same run's results.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      // With --benchmark_repetitions the ratios are taken from the means.
      if (run.run_type == Run::RT_Aggregate ? run.aggregate_name != "mean" : run.repetitions > 1)
        continue;
      auto name = run.benchmark_name();
      if (run.run_type == Run::RT_Aggregate) name.erase(name.size() - std::string("_mean").size());
      const double ns =
          run.GetAdjustedRealTime() * (run.time_unit == benchmark::kMillisecond ? 1e6 : 1.0);
      const double cpu_ns = run.GetAdjustedCPUTime();
      if (name == "baseline/bare_prepared_insert") baseline_ns_ = ns, baseline_cpu_ns_ = cpu_ns;
      if (name == "outbox/enqueue") enqueue_ns_ = ns, enqueue_cpu_ns_ = cpu_ns;
      if (name == "variant/bare_insert_time_ordered_ids") {
        time_ordered_ns_ = ns;
        time_ordered_cpu_ns_ = cpu_ns;
      }
      if (name.rfind("outbox/collect_pending/", 0) == 0) collect_.emplace_back(name, ns);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (baseline_ns_ > 0 && enqueue_ns_ > 0) {
      std::printf("\nenqueue / bare prepared insert = %.2fx (target <= 1.2x); CPU time %.2fx\n",
                  enqueue_ns_ / baseline_ns_, enqueue_cpu_ns_ / baseline_cpu_ns_);
    }
    if (baseline_ns_ > 0 && time_ordered_ns_ > 0) {
      std::printf("bare insert, time-ordered ids / random ids = %.2fx; CPU time %.2fx\n",
                  time_ordered_ns_ / baseline_ns_, time_ordered_cpu_ns_ / baseline_cpu_ns_);
    }
    if (!collect_.empty()) {
      const double first = collect_.front().second;
      for (const auto& [name, ns] : collect_) {
        std::printf("%s: %.2f ms, %.1fx the smallest backlog\n", name.c_str(), ns / 1e6,
                    ns / first);
      }
    }
  }

 private:
  double baseline_ns_ = 0, enqueue_ns_ = 0, time_ordered_ns_ = 0;
  double baseline_cpu_ns_ = 0, enqueue_cpu_ns_ = 0, time_ordered_cpu_ns_ = 0;
  std::vector<std::pair<std::string, double>> collect_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
