#pragma once

#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/staged_file.h"

namespace corvane {

inline constexpr std::string_view kExportFormat = "corvane-export";
inline constexpr int kExportVersion = 1;

// Writes an export as its rows arrive, one array after another, holding none of them.
class ExportWriter {
 public:
  virtual ~ExportWriter() = default;
  // `header`: "format", "version", "exported_at", "user".
  virtual std::expected<void, std::string> begin(const nlohmann::ordered_json& header) = 0;
  // `columns`: the CSV columns when the array turns out empty; otherwise its first row's members.
  virtual std::expected<void, std::string> begin_array(std::string_view name,
                                                       std::vector<std::string> columns) = 0;
  virtual std::expected<void, std::string> row(const nlohmann::json& row) = 0;
  virtual std::expected<void, std::string> end_array() = 0;
  virtual std::expected<void, std::string> finish() = 0;
};

// One JSON document: the header's members, then one member per array.
std::unique_ptr<ExportWriter> json_export_writer(platform::StagedFile& file);

// A ZIP of one CSV file per array ("work_sessions.csv", ...), "manifest.json" and "README.txt".
std::unique_ptr<ExportWriter> zip_export_writer(platform::StagedFile& file);

}  // namespace corvane
