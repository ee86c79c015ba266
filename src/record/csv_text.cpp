#include "record/csv_text.h"

namespace corvane {
namespace {

void append_field(std::string& out, const std::string& value) {
  if (value.find_first_of(",\"\r\n") == std::string::npos) {
    out += value;
    return;
  }
  out += '"';
  for (const char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

std::string csv_record(const nlohmann::json& row, const std::vector<std::string>& columns) {
  std::string out;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += ',';
    const auto it = row.find(columns[i]);
    if (it == row.end() || it->is_null()) continue;
    append_field(out, it->is_string() ? it->get<std::string>() : it->dump());
  }
  out += "\r\n";
  return out;
}

std::string csv_header(const std::vector<std::string>& columns) {
  std::string out;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += ',';
    append_field(out, columns[i]);
  }
  out += "\r\n";
  return out;
}

}  // namespace corvane
