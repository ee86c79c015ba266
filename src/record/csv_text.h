#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace corvane {

// The list separator of French locales, where Excel splits a double-clicked file at it.
inline constexpr char kCsvSeparator = ';';

// One CSV record (RFC 4180 with kCsvSeparator between fields, CRLF line end) of the members
// `columns` of `row`: text as it is, except that a text beginning, after any spaces, with "=", "+",
// "-", "@", a tab or a carriage return gets a "'" before it so that no spreadsheet runs it as a
// formula; numbers and booleans as JSON writes them, objects and arrays as compact JSON, null and
// missing members as an empty field. Every text, object and array is quoted, inner quotes doubled.
std::string csv_record(const nlohmann::json& row, const std::vector<std::string>& columns);

// What each file begins with, before its header: a UTF-8 byte-order mark, so that spreadsheets
// read the accents as UTF-8. No "sep=" line: Excel reads the file in the Windows code page
// whenever one follows the mark, and LibreOffice shows it as a row.
std::string csv_preamble();

// The header record of `columns`, each name quoted.
std::string csv_header(const std::vector<std::string>& columns);

}  // namespace corvane
