#include "syncer/insert_batches.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane {
namespace {

std::optional<std::vector<std::string>> member_names(const std::string& payload) {
  const auto parsed = nlohmann::json::parse(payload, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& [name, value] : parsed.items())
    names.push_back(name);
  return names;
}

}  // namespace

std::size_t insert_batch_end(std::span<const OutboxRow> rows, std::size_t start,
                             std::size_t max_rows) {
  const OutboxRow& first = rows[start];
  std::size_t end = start + 1;
  if (first.operation != "INSERT" || max_rows < 2) return end;
  const auto members = member_names(first.payload);
  if (!members) return end;
  std::set<std::string, std::less<>> targets{first.target_id};
  while (end < rows.size() && end - start < max_rows) {
    const OutboxRow& next = rows[end];
    if (next.operation != "INSERT" || next.table_name != first.table_name ||
        targets.contains(next.target_id) || member_names(next.payload) != members) {
      break;
    }
    targets.insert(next.target_id);
    ++end;
  }
  return end;
}

}  // namespace corvane
