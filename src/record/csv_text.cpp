#include "record/csv_text.h"

#include <string_view>

namespace corvane {
namespace {

// Every text is quoted: a spreadsheet that splits lines at another separator than the file's (a
// "," in English locales, a tab) still keeps each text in one cell, whatever it holds.
void append_field(std::string& out, const std::string& value, bool text) {
  if (!text && value.find_first_of(",;\"\t\r\n") == std::string::npos) {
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
// Spreadsheets skip leading spaces before they look for a formula.
std::string without_formula(std::string text) {
  const auto first = text.find_first_not_of(' ');
  if (first != std::string::npos &&
      std::string_view("=+-@\t\r").find(text[first]) != std::string_view::npos) {
    text.insert(text.begin(), '\'');
  }
  return text;
}

}  // namespace

std::string csv_record(const nlohmann::json& row, const std::vector<std::string>& columns) {
  std::string out;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += kCsvSeparator;
    const auto it = row.find(columns[i]);
    if (it == row.end() || it->is_null()) continue;
    if (it->is_string()) {
      append_field(out, without_formula(it->get<std::string>()), true);
    } else {
      append_field(out, it->dump(), it->is_object() || it->is_array());
    }
  }
  out += "\r\n";
  return out;
}

std::string csv_preamble() {
  return "\xEF\xBB\xBF";
}

std::string csv_header(const std::vector<std::string>& columns) {
  std::string out;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += kCsvSeparator;
    append_field(out, columns[i], true);
  }
  out += "\r\n";
  return out;
}

}  // namespace corvane
