#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include "record/record_fixture.h"
#include "support/host_command.h"
#include "support/recorded_events.h"

namespace corvane::testing {
namespace {

using nlohmann::json;

class Export : public RecordFixture {
 protected:
  Export() {
    rest.add("users",
             {{"id", kUser}, {"email", "lea@corvane.test"}, {"full_name", "Léa Tremblay"}});
    rest.add("work_sessions", session_row("s1", "2026-12-15T07:00:00", "2026-12-15T11:00:00"));
    rest.add("work_sessions", session_row("s2", "2026-12-16T07:00:00", std::nullopt));
    rest.add("activity_events",
             event_row("e1", "s1", "app_focus", "firefox", "Prix, \"soldes\"\nété",
                       "2026-12-15T07:00:00", "2026-12-15T08:00:00", 3600));
    rest.add("activity_events", event_row("e2", "s2", "idle", std::nullopt, std::nullopt,
                                          "2026-12-16T07:00:00", "2026-12-16T07:20:00", 1200));
    rest.add("activity_heartbeats", heartbeat_row("h1", "s1", "2026-12-15T07:10:00", 10, 20));
    // A day whose detail the backend has already summed and removed.
    rest.add("daily_activity", {{"user_id", kUser},
                                {"computer_hostname", "POSTE-1"},
                                {"day", "2026-10-01"},
                                {"active_seconds", 25200},
                                {"keystrokes", 9000}});
    rest.add("daily_applications", {{"user_id", kUser},
                                    {"computer_hostname", "POSTE-1"},
                                    {"day", "2026-10-01"},
                                    {"app_name", "excel.exe"},
                                    {"seconds", 25200}});
    rest.add("monitoring_consents", {{"id", "c1"},
                                     {"user_id", kUser},
                                     {"policy_version_id", "v1"},
                                     {"signed_at", utc("2026-01-05T09:00:00")},
                                     {"revoked_at", nullptr}});
    rest.add("monitoring_policy_versions",
             {{"id", "v1"}, {"version_number", "1.0"}, {"content_markdown", "# Formulaire"}});
    queue("activity_heartbeats", "INSERT", "h2",
          heartbeat_row("h2", "s2", "2026-12-16T07:30:00", 1, 2));
  }

  CommandResult run(const std::string& format, const std::filesystem::path& path) {
    return export_my_data(sources(), events, destinations, "token", format, path.string());
  }

  std::vector<std::filesystem::path> files() const {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      if (entry.path().filename() != "outbox.db" &&
          !entry.path().filename().string().starts_with("outbox.db-"))
        out.push_back(entry.path().filename());
    return out;
  }

  RecordedEvents events;
  ExportDestinations destinations;
};

TEST_F(Export, JsonHoldsEveryRowOnceWithItsPolicyVersionAndTheQueue) {
  const auto path = dir / "mon-releve-2026-12-16.json";
  destinations.allow(path);
  const auto result = run("json", path);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ((*result)["rows"], 9);
  EXPECT_EQ((*result)["bytes"], std::filesystem::file_size(path));

  const auto doc = json::parse(read_file(path));
  EXPECT_EQ(doc["format"], "corvane-export");
  EXPECT_EQ(doc["version"], 1);
  EXPECT_EQ(doc["exported_at"], "2026-12-16T00:00:00+00:00");
  EXPECT_EQ(doc["user"],
            (json{{"id", kUser}, {"email", "lea@corvane.test"}, {"full_name", "Léa Tremblay"}}));
  ASSERT_EQ(doc["work_sessions"].size(), 2U);
  EXPECT_EQ(doc["work_sessions"][0],
            session_row("s1", "2026-12-15T07:00:00", "2026-12-15T11:00:00"));
  ASSERT_EQ(doc["activity_events"].size(), 2U);
  EXPECT_EQ(doc["activity_events"][0]["window_title"], "Prix, \"soldes\"\nété");
  EXPECT_EQ(doc["activity_heartbeats"].size(), 1U);
  ASSERT_EQ(doc["daily_activity"].size(), 1U);
  EXPECT_EQ(doc["daily_activity"][0]["keystrokes"], 9000);
  ASSERT_EQ(doc["daily_applications"].size(), 1U);
  EXPECT_EQ(doc["daily_applications"][0]["app_name"], "excel.exe");
  ASSERT_EQ(doc["consents"].size(), 1U);
  EXPECT_EQ(doc["consents"][0]["policy_version"]["version_number"], "1.0");
  ASSERT_EQ(doc["queued"].size(), 1U);
  EXPECT_EQ(doc["queued"][0]["payload"]["id"], "h2");
  EXPECT_EQ(doc["queued"][0]["sync_status"], "pending");

  const auto sent = events.all();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), (std::pair<std::string, json>{
                              "export-progress", {{"rows", 0}, {"stage", "work_sessions"}}}));
  EXPECT_EQ(sent.back(),
            (std::pair<std::string, json>{"export-progress", {{"rows", 9}, {"stage", "writing"}}}));
  EXPECT_EQ(files(), std::vector<std::filesystem::path>{"mon-releve-2026-12-16.json"});
}

TEST_F(Export, ZipHoldsOneValidCsvPerArrayAndAManifest) {
  const auto path = dir / "mon-releve.zip";
  destinations.allow(path);
  const auto result = run("zip", path);
  ASSERT_TRUE(result.has_value()) << result.error();
  // Python's reader checks every entry's CRC and size against the central directory.
  const auto listing = host_command_output(
      "python3 -c 'import csv,io,sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
      "assert z.testzip() is None; "
      "print(\" \".join(z.namelist())); "
      "raw=z.read(\"activity_events.csv\"); assert raw.startswith(b\"\\xef\\xbb\\xbf\\\"\"), "
      "raw[:8]; "
      "f=io.TextIOWrapper(z.open(\"activity_events.csv\"), \"utf-8-sig\", newline=\"\"); "
      "rows=list(csv.DictReader(f, delimiter=\";\")); "
      "print(rows[0][\"window_title\"]); print(repr(rows[1][\"window_title\"]))' " +
      path.string());
  EXPECT_EQ(listing,
            "work_sessions.csv activity_events.csv activity_heartbeats.csv daily_activity.csv "
            "daily_applications.csv consents.csv queued.csv manifest.json README.txt\n"
            "Prix, \"soldes\"\nété\n''\n");
}

// The JSON document keeps a title exactly; the CSV file keeps a spreadsheet from running it.
TEST_F(Export, ATitleThatLooksLikeAFormulaIsTextInTheCsvAndExactInTheJson) {
  const std::string title = "=HYPERLINK(\"http://x.test\",\"Ouvrir\")";
  rest.add("activity_events", event_row("e3", "s2", "app_focus", "firefox", title,
                                        "2026-12-16T07:20:00", "2026-12-16T07:30:00", 600));
  const auto json_path = dir / "mon-releve.json";
  const auto zip_path = dir / "mon-releve.zip";
  destinations.allow(json_path);
  ASSERT_TRUE(run("json", json_path).has_value());
  destinations.allow(zip_path);
  ASSERT_TRUE(run("zip", zip_path).has_value());

  EXPECT_EQ(json::parse(read_file(json_path))["activity_events"][2]["window_title"], title);
  const auto csv_title = host_command_output(
      "python3 -c 'import csv,io,sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
      "f=io.TextIOWrapper(z.open(\"activity_events.csv\"), \"utf-8-sig\", newline=\"\"); "
      "rows=list(csv.DictReader(f, delimiter=\";\")); print(rows[2][\"window_title\"])' " +
      zip_path.string());
  EXPECT_EQ(csv_title, "'" + title + "\n");
}

#ifndef _WIN32  // LibreOffice on the host reads the files; the Linux run checks the same writer
// Texts holding what splits or runs in a spreadsheet (";", "=", "+", tabs, quotes, line breaks)
// and accents: LibreOffice, reading each CSV file as a French locale's double-click does, gets
// the JSON export's cells (a guarded formula keeps its apostrophe, a character of the cell).
TEST_F(Export, LibreOfficeReadsTheCsvFilesIntoTheJsonExportsCells) {
  if (host_command_output("command -v soffice").empty()) {
    GTEST_SKIP() << "soffice missing (bash scripts/setup-deps core)";
  }
  rest.add("activity_events",
           event_row("e3", "s2", "app_focus", "Éditeur\t« été »", "Rapport;=cmd|' /C calc'!A0",
                     "2026-12-16T07:20:00", "2026-12-16T07:30:00", 600));
  rest.add("activity_events",
           event_row("e4", "s2", "app_focus", "+33 Téléphone", " =1+2;\"cité\"\r\nFin\tœuvre",
                     "2026-12-16T07:30:00", "2026-12-16T07:40:00", 600));
  const auto json_path = dir / "mon-releve.json";
  const auto zip_path = dir / "mon-releve.zip";
  destinations.allow(json_path);
  const auto written = run("json", json_path);
  ASSERT_TRUE(written.has_value()) << written.error();
  destinations.allow(zip_path);
  ASSERT_TRUE(run("zip", zip_path).has_value());

  const auto check = host_command_output("python3 " + std::string(CORVANE_REPO_DIR) +
                                         "/tests/record/spreadsheet_cells_check.py " +
                                         json_path.string() + " " + zip_path.string());
  EXPECT_EQ(check, "ok " + std::to_string((*written)["rows"].get<std::size_t>()) + "\n");
}
#endif

TEST_F(Export, ABackendAnsweringOneRowAtATimeStillGivesEveryRow) {
  rest.set_max_rows(1);
  const auto path = dir / "mon-releve.json";
  destinations.allow(path);
  const auto result = run("json", path);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ((*result)["rows"], 9);
  const auto doc = json::parse(read_file(path));
  EXPECT_EQ(doc["work_sessions"].size(), 2U);
  EXPECT_EQ(doc["activity_events"].size(), 2U);
}

TEST_F(Export, OnlyThePathTheSaveDialogJustReturnedIsWritten) {
  const auto chosen = dir / "choisi.json";
  const auto other = dir / "autre.json";
  destinations.allow(chosen);
  const auto refused = run("json", other);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "Choisissez d'abord l'emplacement du fichier dans la fenêtre d'enregistrement.");
  EXPECT_EQ(rest.requests(), 0);
  ASSERT_TRUE(run("json", chosen).has_value());
  EXPECT_FALSE(run("json", chosen).has_value()) << "a chosen path is used once";
  EXPECT_FALSE(std::filesystem::exists(other));
}

TEST_F(Export, AFailedExportLeavesTheEarlierFileAndNoPartialOne) {
  const auto path = dir / "mon-releve.json";
  std::ofstream(path) << "earlier export";
  rest.fail_reads_of("activity_events");  // the user and the sessions are read, the events not
  destinations.allow(path);
  const auto result = run("json", path);
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), ::testing::StartsWith("Erreur réseau (activity_events) : "));
  EXPECT_EQ(read_file(path), "earlier export");
  EXPECT_EQ(files(), std::vector<std::filesystem::path>{"mon-releve.json"});
}

TEST_F(Export, AFolderThatCannotTakeTheFileIsToldPlainly) {
  const auto path = dir / "absent" / "mon-releve.json";
  destinations.allow(path);
  const auto result = run("json", path);
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), ::testing::StartsWith("Impossible de créer le fichier : "));
  EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
}

}  // namespace
}  // namespace corvane::testing
