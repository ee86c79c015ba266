#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "catalog.hpp"
#include "pg_error_map.hpp"
#include "pg_pool.hpp"

namespace gateway {

// The PostgREST query-string subset: column filters (eq, neq, gt, gte, lt, lte, is, each
// optionally negated with "not."), select, order and limit/offset. Every column named is checked
// against the table; every value becomes a bound parameter.
struct Filter {
  std::string column;
  std::string sql_operator;  // "=", "<>", ">", ">=", "<", "<=", or "is" with a fixed keyword
  std::optional<std::string> value;  // bound parameter; none for "is"
  std::string is_keyword;            // "null", "not null", "true", "false", "unknown"
  bool negated = false;
};

struct OrderTerm {
  std::string column;
  bool descending = false;
  std::optional<bool> nulls_first;
};

struct QueryPlan {
  std::vector<std::string> select;  // empty: every column
  std::vector<Filter> filters;
  std::vector<OrderTerm> order;
  std::optional<long long> limit;
  std::optional<long long> offset;
};

using QueryParams = std::multimap<std::string, std::string>;

std::expected<QueryPlan, HttpError> parse_query(const QueryParams& params,
                                                const std::string& table_name,
                                                const TableInfo& table);

std::string quote_ident(const std::string& name);
std::string qualified_table(const std::string& table_name);

// " where ..." (or empty); appends one parameter per valued filter to params.
std::string where_sql(const std::vector<Filter>& filters, PgParams& params,
                      const std::string& qualifier = "");
std::string select_list_sql(const std::vector<std::string>& columns);
std::string order_limit_sql(const QueryPlan& plan);

}  // namespace gateway
