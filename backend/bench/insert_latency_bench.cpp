// Loopback insert latency of the gateway against a bare libpq insert of the same row, measured
// in the same run against the running stand-in (source backend/devstack/.state/env first, or use
// backend/bench/run). Rows are heartbeats of a throw-away employee, deleted at the end.
//
// Reported: median and 95th percentile per insert, and their ratios to the libpq baseline, for
// the gateway with a new connection per request (what the agent's syncer does) and with a kept
// connection.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <httplib.h>
#include <libpq-fe.h>
#include <nlohmann/json.hpp>

namespace {

using Clock = std::chrono::steady_clock;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) {
    std::fprintf(stderr, "insert_latency_bench: %s is not set (source .state/env)\n", name);
    std::exit(2);
  }
  return value;
}

std::string new_uuid(std::mt19937_64& random) {
  const char* hex = "0123456789abcdef";
  std::string id = "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx";
  for (auto& c : id) {
    if (c == 'x') c = hex[random() % 16];
    if (c == 'y') c = hex[8 + random() % 4];
  }
  return id;
}

struct Stats {
  double median_us;
  double p95_us;
};

Stats stats(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[samples.size() * 95 / 100]};
}

std::string query_one(PGconn* db, const std::string& sql, const std::vector<std::string>& args) {
  std::vector<const char*> values;
  for (const auto& a : args)
    values.push_back(a.c_str());
  std::unique_ptr<PGresult, decltype(&PQclear)> result(
      PQexecParams(db, sql.c_str(), int(values.size()), nullptr, values.data(), nullptr, nullptr,
                   0),
      &PQclear);
  const auto status = PQresultStatus(result.get());
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    std::fprintf(stderr, "insert_latency_bench: %s\n", PQerrorMessage(db));
    std::exit(1);
  }
  return PQntuples(result.get()) > 0 ? PQgetvalue(result.get(), 0, 0) : "";
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(20, std::atoi(argv[1])) : 400;
  const std::string origin = env("DEVSTACK_ORIGIN");
  const std::string anon_key = env("DEVSTACK_ANON_KEY");
  PGconn* db = PQconnectdb(env("DEVSTACK_DB_URL").c_str());
  if (PQstatus(db) != CONNECTION_OK) {
    std::fprintf(stderr, "insert_latency_bench: %s\n", PQerrorMessage(db));
    return 1;
  }
  std::mt19937_64 random(std::random_device{}());

  const std::string email = "bench-" + new_uuid(random).substr(0, 8) + "@corvane.test";
  const std::string password = new_uuid(random);
  const std::string user_id =
      query_one(db, "select devstack.create_user($1, $2, 'Bench Employee', 'employee')::text",
                {email, password});

  httplib::Client kept(origin);
  kept.set_keep_alive(true);
  kept.set_tcp_nodelay(true);
  const httplib::Headers anon_headers = {{"apikey", anon_key}};
  auto signed_in = kept.Post("/auth/v1/token?grant_type=password", anon_headers,
                             nlohmann::json{{"email", email}, {"password", password}}.dump(),
                             "application/json");
  if (!signed_in || signed_in->status != 200) {
    std::fprintf(stderr, "insert_latency_bench: sign-in failed\n");
    return 1;
  }
  const std::string token = nlohmann::json::parse(signed_in->body)["access_token"];
  const httplib::Headers headers = {{"apikey", anon_key},
                                    {"Authorization", "Bearer " + token},
                                    {"Prefer", "resolution=merge-duplicates"}};
  const std::string session_id = new_uuid(random);
  query_one(db,
            "insert into work_sessions (id, user_id, computer_hostname, started_at) "
            "values ($1, $2, 'bench-host', now())",
            {session_id, user_id});

  auto heartbeat = [&](const std::string& id) {
    return nlohmann::json{{"id", id},
                          {"keyboard_strokes_count", 42},
                          {"mouse_movements_count", 17},
                          {"recorded_at", "2026-12-15T08:01:00+00:00"},
                          {"work_session_id", session_id}}
        .dump();
  };
  auto via_gateway = [&](httplib::Client& client) {
    const auto started = Clock::now();
    auto reply = client.Post("/rest/v1/activity_heartbeats", headers, heartbeat(new_uuid(random)),
                             "application/json");
    if (!reply || reply->status != 201) {
      std::fprintf(stderr, "insert_latency_bench: gateway insert failed\n");
      std::exit(1);
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - started).count();
  };
  auto via_libpq = [&] {
    const std::string id = new_uuid(random);
    const auto started = Clock::now();
    query_one(db,
              "insert into activity_heartbeats (id, work_session_id, recorded_at, "
              "mouse_movements_count, keyboard_strokes_count) values ($1, $2, $3, $4, $5)",
              {id, session_id, "2026-12-15T08:01:00+00:00", "17", "42"});
    return std::chrono::duration<double, std::micro>(Clock::now() - started).count();
  };

  std::vector<double> baseline, fresh_connection, kept_connection;
  for (int warmup = 0; warmup < 20; ++warmup) {
    via_libpq();
    via_gateway(kept);
  }
  // Interleaved so that drift of the machine affects all three alike.
  for (int i = 0; i < rounds; ++i) {
    baseline.push_back(via_libpq());
    httplib::Client once(origin);
    once.set_tcp_nodelay(true);
    fresh_connection.push_back(via_gateway(once));
    kept_connection.push_back(via_gateway(kept));
  }

  query_one(db, "delete from auth.users where id = $1", {user_id});
  PQfinish(db);

  const Stats base = stats(baseline), fresh = stats(fresh_connection),
              keep = stats(kept_connection);
  std::printf("insert latency over %d rounds (microseconds: median / p95)\n", rounds);
  std::printf("  libpq insert (baseline)           %8.1f / %8.1f\n", base.median_us, base.p95_us);
  std::printf("  gateway, new connection each      %8.1f / %8.1f   ratio %.2f / %.2f\n",
              fresh.median_us, fresh.p95_us, fresh.median_us / base.median_us,
              fresh.p95_us / base.p95_us);
  std::printf("  gateway, kept connection          %8.1f / %8.1f   ratio %.2f / %.2f\n",
              keep.median_us, keep.p95_us, keep.median_us / base.median_us,
              keep.p95_us / base.p95_us);
  return 0;
}
