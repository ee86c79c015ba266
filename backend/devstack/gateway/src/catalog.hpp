#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pg_pool.hpp"

namespace gateway {

struct TableInfo {
  std::vector<std::string> columns;  // in table order
  std::set<std::string> column_set;
  std::vector<std::string> primary_key;
  bool has(const std::string& column) const { return column_set.contains(column); }
};

enum class ReturnShape { Scalar, Composite, Set, Void };

struct FunctionInfo {
  std::vector<std::string> input_names;
  int required_inputs = 0;  // inputs without a default
  ReturnShape shape = ReturnShape::Scalar;
};

// What the exposed schema ("public") holds: the names a request may use. Loaded from the
// system catalog and reloaded when a request names something not yet known (at most once a
// second), so objects added by a later migration become reachable without a restart.
class Catalog {
 public:
  explicit Catalog(PgPool& pool) : pool_(pool) {}

  // Whether the catalog could be read at all; when not, lookups find nothing.
  bool available();
  std::optional<TableInfo> table(const std::string& name);
  std::vector<FunctionInfo> functions(const std::string& name);

 private:
  struct Snapshot {
    std::map<std::string, TableInfo> tables;
    std::map<std::string, std::vector<FunctionInfo>> functions;
  };
  std::shared_ptr<const Snapshot> current(bool reload_if_stale);
  std::shared_ptr<const Snapshot> load();

  PgPool& pool_;
  std::mutex mutex_;
  std::shared_ptr<const Snapshot> snapshot_;
  std::chrono::steady_clock::time_point loaded_at_{};
};

}  // namespace gateway
