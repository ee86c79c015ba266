#include "catalog.hpp"

#include <sstream>

namespace gateway {
namespace {

constexpr const char* kColumnsSql = R"(
select c.relname::text, a.attname::text,
       coalesce(a.attnum = any(pk.indkey::int2[]), false)
from pg_class c
join pg_namespace n on n.oid = c.relnamespace
join pg_attribute a on a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped
left join pg_index pk on pk.indrelid = c.oid and pk.indisprimary
where n.nspname = 'public' and c.relkind in ('r', 'p', 'v', 'm', 'f')
order by c.relname, a.attnum)";

constexpr const char* kFunctionsSql = R"(
select p.proname::text,
       coalesce(array_to_string(p.proargnames, ','), ''),
       coalesce(array_to_string(p.proargmodes::text[], ','), ''),
       p.pronargs, p.pronargdefaults, p.proretset,
       case when p.prorettype = 'void'::regtype then 'v'
            when t.typtype = 'c' or p.prorettype = 'record'::regtype then 'c'
            else 's' end
from pg_proc p
join pg_namespace n on n.oid = p.pronamespace
join pg_type t on t.oid = p.prorettype
where n.nspname = 'public' and p.prokind = 'f')";

std::vector<std::string> split_commas(const std::string& text) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, ','))
    parts.push_back(part);
  return parts;
}

}  // namespace

std::shared_ptr<const Catalog::Snapshot> Catalog::load() {
  auto lease = pool_.acquire();
  if (!lease) return nullptr;
  auto columns = pg_exec(lease->get(), kColumnsSql);
  auto functions = pg_exec(lease->get(), kFunctionsSql);
  if (!columns || !functions) return nullptr;
  auto snapshot = std::make_shared<Snapshot>();
  for (int r = 0; r < columns->rows(); ++r) {
    TableInfo& table = snapshot->tables[columns->text(r, 0)];
    const std::string column = columns->text(r, 1);
    table.columns.push_back(column);
    table.column_set.insert(column);
    if (columns->text(r, 2) == "t") table.primary_key.push_back(column);
  }
  for (int r = 0; r < functions->rows(); ++r) {
    FunctionInfo info;
    const auto names = split_commas(functions->text(r, 1));
    const auto modes = split_commas(functions->text(r, 2));
    for (std::size_t i = 0; i < names.size(); ++i) {
      const bool input = modes.empty() || modes[i] == "i" || modes[i] == "b" || modes[i] == "v";
      if (input) info.input_names.push_back(names[i]);
    }
    const int inputs = std::stoi(functions->text(r, 3));
    info.required_inputs = inputs - std::stoi(functions->text(r, 4));
    // A function with unnamed inputs cannot be called with named parameters.
    if (int(info.input_names.size()) != inputs) continue;
    const std::string kind = functions->text(r, 6);
    if (functions->text(r, 5) == "t") {
      info.shape = ReturnShape::Set;
    } else if (kind == "v") {
      info.shape = ReturnShape::Void;
    } else if (kind == "c") {
      info.shape = ReturnShape::Composite;
    }
    snapshot->functions[functions->text(r, 0)].push_back(std::move(info));
  }
  return snapshot;
}

std::shared_ptr<const Catalog::Snapshot> Catalog::current(bool reload_if_stale) {
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  if (!snapshot_ || (reload_if_stale && now - loaded_at_ > std::chrono::seconds(1))) {
    if (auto fresh = load()) {
      snapshot_ = std::move(fresh);
      loaded_at_ = now;
    }
  }
  return snapshot_;
}

bool Catalog::available() {
  return current(false) != nullptr;
}

std::optional<TableInfo> Catalog::table(const std::string& name) {
  for (bool reload : {false, true}) {
    auto snapshot = current(reload);
    if (!snapshot) return std::nullopt;
    if (auto it = snapshot->tables.find(name); it != snapshot->tables.end()) return it->second;
  }
  return std::nullopt;
}

std::vector<FunctionInfo> Catalog::functions(const std::string& name) {
  for (bool reload : {false, true}) {
    auto snapshot = current(reload);
    if (!snapshot) return {};
    if (auto it = snapshot->functions.find(name); it != snapshot->functions.end()) {
      return it->second;
    }
  }
  return {};
}

}  // namespace gateway
