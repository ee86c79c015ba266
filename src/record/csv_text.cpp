#include "record/csv_text.h"

#include <string_view>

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

// Window titles come from any web page or document: a spreadsheet that opens the file must not
// take one of them for a formula.
std::string without_formula(std::string text) {
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) {
    text.insert(text.begin(), '\'');
  }
  return text;
}

}  // namespace

std::string csv_record(const nlohmann::json& row, const std::vector<std::string>& columns) {
  std::string out;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += ',';
    const auto it = row.find(columns[i]);
    if (it == row.end() || it->is_null()) continue;
    append_field(out, it->is_string() ? without_formula(it->get<std::string>()) : it->dump());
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
