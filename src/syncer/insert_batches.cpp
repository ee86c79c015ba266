#include "syncer/insert_batches.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace corvane {
namespace {

std::optional<std::vector<std::string>> insert_members(const OutboxRow& row) {
  if (row.operation != "INSERT") return std::nullopt;
  const auto parsed = nlohmann::json::parse(row.payload, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& [name, value] : parsed.items())
    names.push_back(name);
  return names;
}

}  // namespace

InsertBatches::InsertBatches(std::span<const OutboxRow> rows, std::size_t max_rows)
    : rows_(rows), max_rows_(max_rows), taken_(rows.size(), false) {
  members_.reserve(rows.size());
  for (const OutboxRow& row : rows)
    members_.push_back(insert_members(row));
}

bool InsertBatches::same_statement(std::size_t first, std::size_t i) const {
  return members_[first] && members_[i] && rows_[i].table_name == rows_[first].table_name &&
         *members_[i] == *members_[first];
}

bool InsertBatches::ends_run(std::size_t first, std::size_t i) const {
  // Rows of the same table pass each other only among inserts: an update (a session's close)
  // keeps its place.
  return rows_[i].table_name != rows_[first].table_name || rows_[i].operation != "INSERT" ||
         !members_[first];
}

bool InsertBatches::has_target(const std::vector<std::size_t>& batch, std::size_t i) const {
  return std::ranges::any_of(
      batch, [&](std::size_t b) { return rows_[b].target_id == rows_[i].target_id; });
}

}  // namespace corvane
