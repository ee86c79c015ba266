// The export of a year of one employee's records (seeded by bench/export-year) against a baseline
// of the same run: a plain paged read of the same rows, in the same requests, that keeps nothing.
// Reports each one's time and peak memory (the growth of the resident set's high-water mark over
// what the process held before it), and the exports' ratios to the baseline.
// Needs a running stand-in (DEVSTACK_ORIGIN, DEVSTACK_ANON_KEY) and BENCH_EMAIL, BENCH_PASSWORD.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "backend/request_parts.h"
#include "commands/record_commands.h"
#include "platform/system_clock.h"
#include "platform/uuid.h"
#include "record/backend_pages.h"
#include "record/export_data.h"

namespace {

using namespace corvane;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS").
long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  return -1;
}

struct Measure {
  double seconds = 0;
  double peak_mib = 0;
  std::size_t rows = 0;
};

Measure measure(const std::function<std::size_t()>& run) {
  std::ofstream("/proc/self/clear_refs") << "5";  // the high-water mark starts again from now
  const long before = status_kib("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  const std::size_t rows = run();
  const auto end = std::chrono::steady_clock::now();
  return {std::chrono::duration<double>(end - start).count(),
          static_cast<double>(status_kib("VmHWM") - before) / 1024.0, rows};
}

struct NoEvents final : EventSink {
  void emit(std::string_view, const nlohmann::json&) override {}
};

}  // namespace

int main() {
  BackendConfig backend{env("DEVSTACK_ORIGIN"), env("DEVSTACK_ANON_KEY")};
  auto client = HttpClient::create(backend).value();
  const nlohmann::json grant = {{"email", env("BENCH_EMAIL")}, {"password", env("BENCH_PASSWORD")}};
  auto signed_in =
      client.send({HttpMethod::Post, backend_url(backend, "/auth/v1/token?grant_type=password"),
                   anonymous_json_headers(backend), compact_json(grant)});
  if (!signed_in || signed_in->status != 200 || !signed_in->body) {
    std::fprintf(stderr, "sign-in failed\n");
    return 1;
  }
  const std::string token = nlohmann::json::parse(*signed_in->body)["access_token"];
  const BackendReader reader{backend, client, token};

  const auto baseline = measure([&] {
    std::size_t rows = 0;
    std::vector<std::string> sessions;
    const auto count = [&](const nlohmann::json&) -> std::expected<void, std::string> {
      ++rows;
      return {};
    };
    const auto user = read_page(reader, "users", "/rest/v1/users?select=id&limit=1").value();
    const std::string user_id = user[0]["id"];
    (void)read_pages(reader, {"work_sessions", "user_id=eq." + user_id, "*", "started_at"},
                     [&](const nlohmann::json& row) -> std::expected<void, std::string> {
                       sessions.push_back(row["id"]);
                       ++rows;
                       return {};
                     });
    for (const auto* table : {"activity_events", "activity_heartbeats"}) {
      const std::string time =
          std::string(table) == "activity_events" ? "started_at" : "recorded_at";
      for (const auto& id : sessions)
        (void)read_pages(reader, {table, "work_session_id=eq." + id, "*", time}, count);
    }
    (void)read_pages(reader, {"monitoring_consents", "user_id=eq." + user_id, "*", "signed_at"},
                     count);
    return rows;
  });

  NoEvents events;
  const auto folder = std::filesystem::temp_directory_path();
  const auto run_export = [&](ExportFormat format, const char* extension) {
    const auto path =
        folder / fmt::format("export-bench-{}.{}", platform::new_uuid_v4(), extension);
    const auto m = measure([&] {
      const ExportSources sources{reader, nullptr, platform::system_clock(), events};
      auto summary = write_export(sources, format, path);
      if (!summary) {
        std::fprintf(stderr, "export failed: %s\n", summary.error().c_str());
        std::exit(1);
      }
      return summary->rows;
    });
    const auto bytes = std::filesystem::file_size(path);
    std::filesystem::remove(path);
    return std::pair{m, bytes};
  };
  const auto [json_export, json_bytes] = run_export(ExportFormat::Json, "json");
  const auto [zip_export, zip_bytes] = run_export(ExportFormat::Zip, "zip");

  std::printf("%-28s %10s %10s %14s %12s\n", "", "rows", "seconds", "peak growth", "file");
  std::printf("%-28s %10zu %10.2f %10.1f MiB %12s\n", "plain paged read (baseline)", baseline.rows,
              baseline.seconds, baseline.peak_mib, "-");
  std::printf("%-28s %10zu %10.2f %10.1f MiB %8.1f MiB\n", "export, JSON", json_export.rows,
              json_export.seconds, json_export.peak_mib,
              static_cast<double>(json_bytes) / 1048576.0);
  std::printf("%-28s %10zu %10.2f %10.1f MiB %8.1f MiB\n", "export, ZIP of CSV files",
              zip_export.rows, zip_export.seconds, zip_export.peak_mib,
              static_cast<double>(zip_bytes) / 1048576.0);
  std::printf("time ratio to the baseline: JSON %.2fx, ZIP %.2fx\n",
              json_export.seconds / baseline.seconds, zip_export.seconds / baseline.seconds);
  return 0;
}
