#include "record/export_writer.h"

#include <fmt/format.h>

#include <optional>

#include "record/csv_text.h"
#include "record/zip_writer.h"

namespace corvane {
namespace {

template <typename Json>
std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

class JsonExportWriter final : public ExportWriter {
 public:
  explicit JsonExportWriter(platform::StagedFile& file) : file_(file) {}

  std::expected<void, std::string> begin(const nlohmann::ordered_json& header) override {
    std::string text = compact(header);
    text.pop_back();  // the closing brace comes after the arrays
    return file_.write(text);
  }
  std::expected<void, std::string> begin_array(std::string_view name,
                                               std::vector<std::string>) override {
    first_ = true;
    return file_.write(fmt::format(",\n{}:[", compact(nlohmann::json(std::string(name)))));
  }
  std::expected<void, std::string> row(const nlohmann::json& row) override {
    std::string text = first_ ? "\n" : ",\n";
    first_ = false;
    text += compact(row);
    return file_.write(text);
  }
  std::expected<void, std::string> end_array() override { return file_.write("]"); }
  std::expected<void, std::string> finish() override { return file_.write("}\n"); }

 private:
  platform::StagedFile& file_;
  bool first_ = true;
};

constexpr std::string_view kReadme =
    "Corvane Duzorirod — copie de mes données\r\n"
    "\r\n"
    "Ce dossier contient tout ce que le serveur de l'entreprise détient sur vous, tel qu'il\r\n"
    "l'enregistre, et ce que ce poste n'a pas encore envoyé :\r\n"
    "\r\n"
    "  work_sessions.csv        vos séances de travail\r\n"
    "  activity_events.csv      les périodes d'application au premier plan, d'inactivité, de\r\n"
    "                           verrouillage et d'appel (un micro en service, sans le son ni\r\n"
    "                           l'application qui l'utilise)\r\n"
    "  activity_heartbeats.csv  les nombres de frappes et de mouvements de souris par minute\r\n"
    "                           (des nombres seulement, jamais ce qui est tapé)\r\n"
    "  consents.csv             vos consentements et la version de la politique acceptée\r\n"
    "  queued.csv               les enregistrements en attente d'envoi sur ce poste\r\n"
    "  manifest.json            le format, sa version, la date de la copie et les colonnes\r\n"
    "\r\n"
    "Les fichiers CSV sont en UTF-8, séparés par des points-virgules, avec une première ligne\r\n"
    "de titres ; une case vide signifie une valeur absente. Les heures sont en temps universel.\r\n"
    "Un texte qui commence par =, +, -, @, une tabulation ou un retour chariot y est précédé\r\n"
    "d'une apostrophe, pour qu'un tableur ne le prenne pas pour une formule ; l'export au\r\n"
    "format JSON garde les textes tels quels.\r\n";

class ZipExportWriter final : public ExportWriter {
 public:
  explicit ZipExportWriter(platform::StagedFile& file) : zip_(file) {}

  std::expected<void, std::string> begin(const nlohmann::ordered_json& header) override {
    manifest_ = header;
    manifest_["files"] = nlohmann::ordered_json::array();
    return {};
  }
  std::expected<void, std::string> begin_array(std::string_view name,
                                               std::vector<std::string> columns) override {
    name_ = std::string(name) + ".csv";
    default_columns_ = std::move(columns);
    columns_.reset();
    rows_ = 0;
    return zip_.begin_entry(name_);
  }
  std::expected<void, std::string> row(const nlohmann::json& row) override {
    if (!columns_) {
      columns_.emplace();
      for (const auto& [key, value] : row.items())
        columns_->push_back(key);
      if (auto r = zip_.write(csv_preamble() + csv_header(*columns_)); !r) return r;
    }
    ++rows_;
    return zip_.write(csv_record(row, *columns_));
  }
  std::expected<void, std::string> end_array() override {
    if (!columns_) {
      columns_ = default_columns_;
      if (auto r = zip_.write(csv_preamble() + csv_header(*columns_)); !r) return r;
    }
    nlohmann::ordered_json file;
    file["name"] = name_;
    file["rows"] = rows_;
    file["columns"] = *columns_;
    manifest_["files"].push_back(std::move(file));
    return zip_.end_entry();
  }
  std::expected<void, std::string> finish() override {
    if (auto r = add_entry(
            "manifest.json",
            manifest_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
        !r)
      return r;
    if (auto r = add_entry("README.txt", std::string(kReadme)); !r) return r;
    return zip_.finish();
  }

 private:
  std::expected<void, std::string> add_entry(std::string name, const std::string& content) {
    if (auto r = zip_.begin_entry(std::move(name)); !r) return r;
    if (auto r = zip_.write(content); !r) return r;
    return zip_.end_entry();
  }

  ZipWriter zip_;
  nlohmann::ordered_json manifest_;
  std::string name_;
  std::vector<std::string> default_columns_;
  std::optional<std::vector<std::string>> columns_;
  std::size_t rows_ = 0;
};

}  // namespace

std::unique_ptr<ExportWriter> json_export_writer(platform::StagedFile& file) {
  return std::make_unique<JsonExportWriter>(file);
}

std::unique_ptr<ExportWriter> zip_export_writer(platform::StagedFile& file) {
  return std::make_unique<ZipExportWriter>(file);
}

}  // namespace corvane
