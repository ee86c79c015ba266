#include "record/export_data.h"

#include <fmt/format.h>

#include <map>
#include <vector>

#include "backend/url_encoding.h"
#include "platform/uuid.h"
#include "record/export_writer.h"
#include "record/queued_rows.h"
#include "util/time_format.h"

namespace corvane {
namespace {

using Status = std::expected<void, std::string>;

constexpr std::size_t kProgressEvery = 500;

std::string text_of(const nlohmann::json& row, const char* name) {
  const auto it = row.find(name);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Counts the rows written and tells the page every few hundred of them.
class Progress {
 public:
  explicit Progress(EventSink& events) : events_(events) {}
  void stage(std::string_view name) {
    stage_ = name;
    send();
  }
  void row() {
    if (++rows_ % kProgressEvery == 0) send();
  }
  std::size_t rows() const { return rows_; }

 private:
  void send() { events_.emit("export-progress", {{"rows", rows_}, {"stage", stage_}}); }
  EventSink& events_;
  std::string stage_;
  std::size_t rows_ = 0;
};

// Words a failed write for the page; the system's own description follows.
class WriteErrorsNamed final : public ExportWriter {
 public:
  explicit WriteErrorsNamed(ExportWriter& inner) : inner_(inner) {}
  Status begin(const nlohmann::ordered_json& header) override {
    return named(inner_.begin(header));
  }
  Status begin_array(std::string_view name, std::vector<std::string> columns) override {
    return named(inner_.begin_array(name, std::move(columns)));
  }
  Status row(const nlohmann::json& row) override { return named(inner_.row(row)); }
  Status end_array() override { return named(inner_.end_array()); }
  Status finish() override { return named(inner_.finish()); }

 private:
  static Status named(Status s) {
    if (!s) return std::unexpected("Impossible d'écrire le fichier : " + s.error());
    return s;
  }
  ExportWriter& inner_;
};

class Exporter {
 public:
  Exporter(const ExportSources& sources, ExportWriter& writer)
      : sources_(sources), reader_(sources.reader), writer_(writer), progress_(sources.events) {}

  std::expected<std::size_t, std::string> run(const nlohmann::ordered_json& user) {
    user_id_ = user["id"].get<std::string>();
    nlohmann::ordered_json header;
    header["format"] = kExportFormat;
    header["version"] = kExportVersion;
    header["exported_at"] = format_rfc3339_utc(sources_.clock.now_utc());
    header["user"] = user;
    if (auto r = writer_.begin(header); !r) return std::unexpected(r.error());
    if (auto r = sessions(); !r) return std::unexpected(r.error());
    if (auto r = per_session("activity_events", "started_at",
                             {"id", "work_session_id", "event_type", "app_name", "window_title",
                              "started_at", "ended_at", "duration_seconds", "created_at"});
        !r) {
      return std::unexpected(r.error());
    }
    if (auto r = per_session("activity_heartbeats", "recorded_at",
                             {"id", "work_session_id", "recorded_at", "mouse_movements_count",
                              "keyboard_strokes_count", "created_at"});
        !r) {
      return std::unexpected(r.error());
    }
    if (auto r = daily("daily_activity",
                       {"user_id", "computer_hostname", "day", "active_seconds", "idle_seconds",
                        "locked_seconds", "call_seconds", "keystrokes", "mouse_movements",
                        "first_activity_at", "last_activity_at", "updated_at"},
                       "day.asc,computer_hostname.asc");
        !r) {
      return std::unexpected(r.error());
    }
    if (auto r = daily("daily_applications",
                       {"user_id", "computer_hostname", "day", "app_name", "seconds"},
                       "day.asc,computer_hostname.asc,app_name.asc");
        !r) {
      return std::unexpected(r.error());
    }
    if (auto r = consents(); !r) return std::unexpected(r.error());
    if (auto r = queued(); !r) return std::unexpected(r.error());
    progress_.stage("writing");
    if (auto r = writer_.finish(); !r) return std::unexpected(r.error());
    return progress_.rows();
  }

 private:
  Status write_row(const nlohmann::json& row) {
    progress_.row();
    return writer_.row(row);
  }

  Status sessions() {
    progress_.stage("work_sessions");
    if (auto r = writer_.begin_array(
            "work_sessions",
            {"id", "user_id", "computer_hostname", "ip_address", "started_at", "ended_at",
             "total_active_seconds", "total_idle_seconds", "total_locked_seconds", "created_at"});
        !r) {
      return r;
    }
    const PageQuery query{"work_sessions", "user_id=eq." + percent_encode(user_id_), "*",
                          "started_at"};
    auto read = read_pages(reader_, query, [&](const nlohmann::json& row) {
      session_ids_.push_back(text_of(row, "id"));
      return write_row(row);
    });
    if (!read) return std::unexpected(read.error());
    return writer_.end_array();
  }

  // A table whose rows belong to a session: read session by session, so that each read stays on
  // one session's rows.
  Status per_session(const std::string& table, const std::string& time_column,
                     std::vector<std::string> columns) {
    progress_.stage(table);
    if (auto r = writer_.begin_array(table, std::move(columns)); !r) return r;
    for (const auto& id : session_ids_) {
      const PageQuery query{table, "work_session_id=eq." + percent_encode(id), "*", time_column};
      auto read =
          read_pages(reader_, query, [&](const nlohmann::json& row) { return write_row(row); });
      if (!read) return std::unexpected(read.error());
    }
    return writer_.end_array();
  }

  // The backend's daily totals of the employee (what stays once the minute-by-minute detail is
  // removed). They have no id to page on: pages follow their key's order, until an empty one.
  Status daily(const std::string& table, std::vector<std::string> columns,
               const std::string& order) {
    progress_.stage(table);
    if (auto r = writer_.begin_array(table, std::move(columns)); !r) return r;
    for (std::size_t offset = 0;;) {
      auto rows =
          read_page(reader_, table,
                    fmt::format("/rest/v1/{}?select=*&user_id=eq.{}&order={}&limit={}"
                                "&offset={}",
                                table, percent_encode(user_id_), order, reader_.page_size, offset));
      if (!rows) return std::unexpected(rows.error());
      if (rows->empty()) break;
      for (const auto& row : *rows) {
        if (auto r = write_row(row); !r) return r;
      }
      offset += rows->size();
    }
    return writer_.end_array();
  }

  Status consents() {
    progress_.stage("consents");
    if (auto r = writer_.begin_array(
            "consents",
            {"id", "user_id", "policy_version_id", "signature_image_url", "computer_hostname",
             "ip_address", "signed_at", "revoked_at", "created_at", "policy_version"});
        !r) {
      return r;
    }
    // The versions are few: each is read once.
    std::map<std::string, nlohmann::json> versions;
    const PageQuery query{"monitoring_consents", "user_id=eq." + percent_encode(user_id_), "*",
                          "signed_at"};
    auto read = read_pages(reader_, query, [&](const nlohmann::json& row) -> Status {
      nlohmann::json consent = row;
      const std::string version_id = text_of(row, "policy_version_id");
      auto found = versions.find(version_id);
      if (found == versions.end()) {
        auto rows = read_page(reader_, "monitoring_policy_versions",
                              fmt::format("/rest/v1/monitoring_policy_versions?select=*&id=eq.{}",
                                          percent_encode(version_id)));
        if (!rows) return std::unexpected(rows.error());
        found =
            versions.emplace(version_id, rows->empty() ? nlohmann::json(nullptr) : rows->front())
                .first;
      }
      consent["policy_version"] = found->second;
      return write_row(consent);
    });
    if (!read) return std::unexpected(read.error());
    return writer_.end_array();
  }

  Status queued() {
    progress_.stage("queued");
    if (auto r = writer_.begin_array(
            "queued", {"outbox_id", "table_name", "operation", "target_id", "payload", "queued_at",
                       "sync_status", "sync_attempts", "last_error"});
        !r) {
      return r;
    }
    if (sources_.outbox != nullptr) {
      auto read = for_each_queued(*sources_.outbox, user_id_, [&](const QueuedRow& row) {
        return write_row(nlohmann::json::parse(queued_row_json(row).dump()));
      });
      if (!read) return std::unexpected("Erreur lecture de la file locale : " + read.error());
    }
    return writer_.end_array();
  }

  const ExportSources& sources_;
  const BackendReader& reader_;
  ExportWriter& writer_;
  Progress progress_;
  std::string user_id_;
  std::vector<std::string> session_ids_;
};

}  // namespace

std::expected<ExportSummary, std::string> write_export(const ExportSources& sources,
                                                       ExportFormat format,
                                                       const std::filesystem::path& path) {
  // Row-level security answers the caller's own row alone.
  auto users =
      read_page(sources.reader, "users", "/rest/v1/users?select=id,email,full_name&limit=1");
  if (!users) return std::unexpected(users.error());
  if (users->empty() || text_of(users->front(), "id").empty()) {
    return std::unexpected(std::string("Aucun employé ne correspond à cette connexion."));
  }
  nlohmann::ordered_json user;
  user["id"] = text_of(users->front(), "id");
  user["email"] = text_of(users->front(), "email");
  user["full_name"] = text_of(users->front(), "full_name");

  auto file = platform::StagedFile::create(path, platform::new_uuid_v4().substr(0, 8));
  if (!file) return std::unexpected("Impossible de créer le fichier : " + file.error());
  auto writer = format == ExportFormat::Json ? json_export_writer(*file) : zip_export_writer(*file);
  WriteErrorsNamed named_writer(*writer);
  Exporter exporter(sources, named_writer);
  auto rows = exporter.run(user);
  if (!rows) return std::unexpected(rows.error());
  const auto bytes = file->size();
  if (auto r = file->commit(); !r)
    return std::unexpected("Impossible d'écrire le fichier : " + r.error());
  return ExportSummary{path, *rows, bytes};
}

}  // namespace corvane
