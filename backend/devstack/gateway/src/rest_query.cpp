#include "rest_query.hpp"

#include <charconv>

namespace gateway {
namespace {

const std::map<std::string, std::string> kOperators = {{"eq", "="},   {"neq", "<>"}, {"gt", ">"},
                                                       {"gte", ">="}, {"lt", "<"},   {"lte", "<="}};

const std::map<std::string, std::string> kIsKeywords = {{"null", "null"},
                                                        {"not_null", "not null"},
                                                        {"true", "true"},
                                                        {"false", "false"},
                                                        {"unknown", "unknown"}};

const std::set<std::string> kReservedParams = {"select", "order",   "limit",
                                               "offset", "columns", "on_conflict"};

HttpError parse_failure(const std::string& what, const std::string& text,
                        const std::string& details) {
  return postgrest_error(400, "PGRST100",
                         "\"failed to parse " + what + " (" + text + ")\" (line 1, column 1)",
                         details);
}

HttpError unknown_column(const std::string& table_name, const std::string& column) {
  return postgrest_error(400, "42703", "column " + table_name + "." + column + " does not exist");
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

std::optional<long long> parse_count(const std::string& text) {
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

std::expected<Filter, HttpError> parse_filter(const std::string& column, const std::string& text) {
  Filter filter;
  filter.column = column;
  std::string rest = text;
  if (rest.starts_with("not.")) {
    filter.negated = true;
    rest = rest.substr(4);
  }
  const auto dot = rest.find('.');
  if (dot == std::string::npos) {
    return std::unexpected(parse_failure("filter", text, "unexpected end of input"));
  }
  const std::string op = rest.substr(0, dot);
  const std::string operand = rest.substr(dot + 1);
  if (op == "is") {
    const auto keyword = kIsKeywords.find(operand);
    if (keyword == kIsKeywords.end()) {
      return std::unexpected(
          parse_failure("filter", text, "expecting null, not_null, true, false or unknown"));
    }
    filter.sql_operator = "is";
    filter.is_keyword = keyword->second;
    return filter;
  }
  const auto sql_op = kOperators.find(op);
  if (sql_op == kOperators.end()) {
    return std::unexpected(parse_failure("filter", text, "unknown operator \"" + op + "\""));
  }
  filter.sql_operator = sql_op->second;
  filter.value = operand;
  return filter;
}

std::expected<OrderTerm, HttpError> parse_order_term(const std::string& text) {
  const auto parts = split(text, '.');
  OrderTerm term;
  term.column = parts[0];
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    if (p == "asc" && i == 1) {
      term.descending = false;
    } else if (p == "desc" && i == 1) {
      term.descending = true;
    } else if (p == "nullsfirst" && !term.nulls_first) {
      term.nulls_first = true;
    } else if (p == "nullslast" && !term.nulls_first) {
      term.nulls_first = false;
    } else {
      return std::unexpected(parse_failure("order", text, "unexpected \"" + p + "\""));
    }
  }
  return term;
}

}  // namespace

std::string quote_ident(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string qualified_table(const std::string& table_name) {
  return "\"public\"." + quote_ident(table_name);
}

std::expected<QueryPlan, HttpError> parse_query(const QueryParams& params,
                                                const std::string& table_name,
                                                const TableInfo& table) {
  QueryPlan plan;
  for (const auto& [key, value] : params) {
    if (key == "select") {
      for (auto& column : split(value, ',')) {
        if (column == "*") {
          plan.select.clear();
          plan.select.insert(plan.select.end(), table.columns.begin(), table.columns.end());
          continue;
        }
        if (!table.has(column)) return std::unexpected(unknown_column(table_name, column));
        plan.select.push_back(column);
      }
    } else if (key == "order") {
      for (const auto& text : split(value, ',')) {
        auto term = parse_order_term(text);
        if (!term) return std::unexpected(term.error());
        if (!table.has(term->column)) {
          return std::unexpected(unknown_column(table_name, term->column));
        }
        plan.order.push_back(*term);
      }
    } else if (key == "limit" || key == "offset") {
      const auto count = parse_count(value);
      if (!count) return std::unexpected(parse_failure(key, value, "expecting a whole number"));
      (key == "limit" ? plan.limit : plan.offset) = *count;
    } else if (!kReservedParams.contains(key)) {
      if (!table.has(key)) return std::unexpected(unknown_column(table_name, key));
      auto filter = parse_filter(key, value);
      if (!filter) return std::unexpected(filter.error());
      plan.filters.push_back(std::move(*filter));
    }
  }
  return plan;
}

std::string where_sql(const std::vector<Filter>& filters, PgParams& params,
                      const std::string& qualifier) {
  std::string sql;
  for (const auto& f : filters) {
    sql += sql.empty() ? " where " : " and ";
    std::string condition = qualifier + quote_ident(f.column) + " ";
    if (f.sql_operator == "is") {
      condition += "is " + f.is_keyword;
    } else {
      params.push_back(f.value);
      condition += f.sql_operator + " $" + std::to_string(params.size());
    }
    sql += f.negated ? "not (" + condition + ")" : condition;
  }
  return sql;
}

std::string select_list_sql(const std::vector<std::string>& columns) {
  if (columns.empty()) return "*";
  std::string sql;
  for (const auto& c : columns)
    sql += (sql.empty() ? "" : ", ") + quote_ident(c);
  return sql;
}

std::string order_limit_sql(const QueryPlan& plan) {
  std::string sql;
  for (const auto& term : plan.order) {
    sql += sql.empty() ? " order by " : ", ";
    sql += quote_ident(term.column) + (term.descending ? " desc" : " asc");
    if (term.nulls_first) sql += *term.nulls_first ? " nulls first" : " nulls last";
  }
  if (plan.limit) sql += " limit " + std::to_string(*plan.limit);
  if (plan.offset) sql += " offset " + std::to_string(*plan.offset);
  return sql;
}

}  // namespace gateway
