#pragma once

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/http_transport.h"

namespace corvane::testing {

// In-memory tables answering reads the way the backend's REST interface does for the subset the
// record commands use: filters eq, gt, gte, lt, is.null (values percent-decoded, compared as text,
// which orders the fixtures' uniform UTC times), order on up to three columns, limit, offset, and
// a maximum of rows per answer as a project's settings may set. Every row is visible: row-level
// security is the stand-in's to test.
class FakeRest {
 public:
  void add(const std::string& table, nlohmann::json row) {
    tables_[table].push_back(std::move(row));
  }
  // Requests answered so far (a failure counted too).
  int requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Every read of `table` fails as if nothing answered; the other tables answer.
  void fail_reads_of(const std::string& table) { failing_table_ = table; }
  // No answer holds more than `n` rows, whatever the limit asked for.
  void set_max_rows(std::size_t n) { max_rows_ = n; }

  std::expected<platform::HttpResponse, std::string> answer(const platform::HttpRequest& request) {
    const auto path_start = request.url.find("/rest/v1/");
    const auto query_start = request.url.find('?');
    const std::string table = request.url.substr(path_start + 9, query_start - path_start - 9);
    {
      std::lock_guard lock(mutex_);
      ++requests_;
      if (table == failing_table_) return std::unexpected(std::string("Connection refused"));
    }
    std::vector<nlohmann::json> rows = tables_[table];
    std::vector<std::string> order;
    std::size_t limit = max_rows_;
    std::size_t offset = 0;
    std::string query = request.url.substr(query_start + 1);
    std::size_t pos = 0;
    while (pos <= query.size()) {
      const auto amp = std::min(query.find('&', pos), query.size());
      const std::string part = query.substr(pos, amp - pos);
      pos = amp + 1;
      const auto eq = part.find('=');
      const std::string key = part.substr(0, eq);
      const std::string value = decode(part.substr(eq + 1));
      if (key == "select") continue;
      if (key == "limit") {
        limit = std::min<std::size_t>(std::stoul(value), max_rows_);
        continue;
      }
      if (key == "offset") {
        offset = std::stoul(value);
        continue;
      }
      if (key == "order") {
        std::size_t p = 0;
        while (p < value.size()) {
          const auto comma = std::min(value.find(',', p), value.size());
          const std::string term = value.substr(p, comma - p);
          order.push_back(term.substr(0, term.find('.')));
          p = comma + 1;
        }
        continue;
      }
      const auto dot = value.find('.');
      const std::string op = value.substr(0, dot);
      const std::string operand = value.substr(dot + 1);
      std::erase_if(rows,
                    [&](const nlohmann::json& row) { return !matches(row, key, op, operand); });
    }
    std::ranges::stable_sort(rows, [&](const nlohmann::json& a, const nlohmann::json& b) {
      for (const auto& column : order) {
        const auto x = text(a, column);
        const auto y = text(b, column);
        if (x != y) return x < y;
      }
      return false;
    });
    rows.erase(rows.begin(),
               rows.begin() + static_cast<std::ptrdiff_t>(std::min(offset, rows.size())));
    if (rows.size() > limit) rows.resize(limit);
    return platform::HttpResponse{200, nlohmann::json(rows).dump(), "application/json"};
  }

 private:
  static std::string text(const nlohmann::json& row, const std::string& column) {
    const auto it = row.find(column);
    if (it == row.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
  }
  static bool matches(const nlohmann::json& row, const std::string& column, const std::string& op,
                      const std::string& operand) {
    const auto it = row.find(column);
    const bool null = it == row.end() || it->is_null();
    if (op == "is") return operand == "null" ? null : !null;
    if (null) return false;
    const auto value = text(row, column);
    if (op == "eq") return value == operand;
    if (op == "gt") return value > operand;
    if (op == "gte") return value >= operand;
    if (op == "lt") return value < operand;
    return false;
  }
  static std::string decode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '%' && i + 2 < s.size()) {
        out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::vector<nlohmann::json>> tables_;
  int requests_ = 0;
  std::string failing_table_;
  std::size_t max_rows_ = std::numeric_limits<std::size_t>::max();
};

}  // namespace corvane::testing
