#include "rest_routes.hpp"

#include <set>

#include <nlohmann/json.hpp>

#include "json_text.hpp"
#include "request_auth.hpp"
#include "rest_query.hpp"

namespace gateway {
namespace {

using nlohmann::json;

constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kSingleObject = "application/vnd.pgrst.object+json";

struct Preferences {
  bool representation = false;
  bool merge_duplicates = false;
  bool ignore_duplicates = false;
  bool count = false;  // count=exact (planned and estimated are answered exactly too)
};

// The client asked for one object instead of an array (supabase-js' single()).
bool wants_single_object(const httplib::Request& request) {
  return request.get_header_value("Accept").find(kSingleObject) != std::string::npos;
}

Preferences parse_prefer(const httplib::Request& request) {
  Preferences prefs;
  const auto count = request.get_header_value_count("Prefer");
  for (std::size_t i = 0; i < count; ++i) {
    const std::string header = request.get_header_value("Prefer", i);
    std::size_t start = 0;
    while (start <= header.size()) {
      auto end = header.find(',', start);
      if (end == std::string::npos) end = header.size();
      std::string token = header.substr(start, end - start);
      const auto first = token.find_first_not_of(" \t");
      const auto last = token.find_last_not_of(" \t");
      token = first == std::string::npos ? "" : token.substr(first, last - first + 1);
      if (token == "return=representation") prefs.representation = true;
      if (token == "return=minimal") prefs.representation = false;
      if (token == "resolution=merge-duplicates") prefs.merge_duplicates = true;
      if (token == "resolution=ignore-duplicates") prefs.ignore_duplicates = true;
      if (token == "count=exact" || token == "count=planned" || token == "count=estimated") {
        prefs.count = true;
      }
      start = end + 1;
    }
  }
  return prefs;
}

// A 503 here means PostgreSQL is out of connections or restarting: a few seconds. Told to
// clients, so that a fleet backs off instead of retrying at once.
constexpr const char* kRetryAfterSeconds = "5";

void send_error(httplib::Response& response, const HttpError& error) {
  response.status = error.status;
  if (error.status == 503) response.set_header("Retry-After", kRetryAfterSeconds);
  if (error.status == 401 && error.body.value("code", "") == "PGRST301") {
    response.set_header("WWW-Authenticate", "Bearer error=\"invalid_token\", error_description=\"" +
                                                error.body.value("message", "") + "\"");
  }
  response.set_content(json_text(error.body), kJson);
}

HttpError unknown_table(const std::string& name) {
  return postgrest_error(404, "PGRST205",
                         "Could not find the table 'public." + name + "' in the schema cache");
}

HttpError schema_cache_unavailable() {
  return postgrest_error(503, "PGRST002",
                         "Could not query the database for the schema cache. Retrying.");
}

HttpError invalid_body() {
  return postgrest_error(400, "PGRST102", "Empty or invalid json");
}

HttpError not_one_row(long long rows) {
  return postgrest_error(406, "PGRST116", "JSON object requested, multiple (or no) rows returned",
                         "The result contains " + std::to_string(rows) + " rows");
}

// Rows answered as a JSON array, or as its one object when the client asked for an object.
void send_rows(const httplib::Request& request, httplib::Response& response, int status,
               const std::string& rows_json, long long rows) {
  if (!wants_single_object(request)) {
    response.status = status;
    response.set_content(rows_json, kJson);
    return;
  }
  if (rows != 1) return send_error(response, not_one_row(rows));
  const auto parsed = parse_json_text(rows_json);
  response.status = status;
  response.set_content(
      parsed && parsed->is_array() && parsed->size() == 1 ? json_text((*parsed)[0]) : rows_json,
      std::string(kSingleObject) + "; charset=utf-8");
}

// A singular request that changes rows is kept only when it touched exactly one: the statement's
// second column is its row count.
KeepResult only_one_row_when_single(const httplib::Request& request) {
  if (!wants_single_object(request)) return {};
  return [](const PgResult& result) { return result.text(0, 1) == "1"; };
}

HttpError unknown_body_column(const std::string& table, const std::string& column) {
  return postgrest_error(
      400, "PGRST204",
      "Could not find the '" + column + "' column of '" + table + "' in the schema cache");
}

// Runs `statement` with `params` as the identity's role inside one transaction.
std::expected<PgResult, HttpError> run_as(PgPool& pool, const RestIdentity& identity,
                                          const httplib::Request& request,
                                          const std::string& statement, const PgParams& params,
                                          const KeepResult& keep = {}) {
  auto lease = pool.acquire();
  if (!lease) return std::unexpected(postgrest_error_for(lease.error(), identity.role));
  auto result = pg_exec_in_transaction(
      lease->connection(),
      "select set_config('role', $1, true), set_config('request.jwt.claims', $2, true), "
      "set_config('request.method', $3, true), set_config('request.path', $4, true)",
      {identity.role, identity.claims_text, request.method, request.path}, statement, params, keep);
  if (!result) return std::unexpected(postgrest_error_for(result.error(), identity.role));
  return std::move(*result);
}

void read_table(const httplib::Request& request, httplib::Response& response,
                const RestIdentity& identity, PgPool& pool, const std::string& name,
                const TableInfo& table) {
  auto plan = parse_query(request.params, name, table);
  if (!plan) return send_error(response, plan.error());
  const Preferences prefs = parse_prefer(request);
  PgParams params;
  const std::string where = where_sql(plan->filters, params);
  const std::string sql =
      "select coalesce(json_agg(_t), '[]')::text, count(*)" +
      (prefs.count ? ", (select count(*) from " + qualified_table(name) + where + ")"
                   : std::string()) +
      " from (select " + select_list_sql(plan->select) + " from " + qualified_table(name) + where +
      order_limit_sql(*plan) + ") _t";
  auto result = run_as(pool, identity, request, sql, params);
  if (!result) return send_error(response, result.error());
  const long long rows = std::stoll(result->text(0, 1));
  const long long first = plan->offset.value_or(0);
  const std::string total = prefs.count ? result->text(0, 2) : "*";
  response.set_header("Content-Range", rows == 0
                                           ? "*/" + total
                                           : std::to_string(first) + "-" +
                                                 std::to_string(first + rows - 1) + "/" + total);
  // Part of a counted set: 206, as PostgREST answers.
  const bool partial = prefs.count && first + rows < std::stoll(total);
  send_rows(request, response, partial ? 206 : 200, result->text(0, 0), rows);
}

// The body's objects and the union of their member names, each checked against the table.
std::expected<std::vector<std::string>, HttpError> body_columns(const json& rows,
                                                                const std::string& name,
                                                                const TableInfo& table) {
  std::vector<std::string> columns;
  std::set<std::string> seen;
  for (const auto& row : rows) {
    if (!row.is_object()) return std::unexpected(invalid_body());
    for (const auto& [key, value] : row.items()) {
      if (!table.has(key)) return std::unexpected(unknown_body_column(name, key));
      if (seen.insert(key).second) columns.push_back(key);
    }
  }
  return columns;
}

std::string column_list(const std::vector<std::string>& columns, const std::string& qualifier) {
  std::string sql;
  for (const auto& c : columns)
    sql += (sql.empty() ? "" : ", ") + qualifier + quote_ident(c);
  return sql;
}

HttpError busy() {
  return postgrest_error(429, "PGRST_BUSY",
                         "The backend is busy: inserts of several rows are refused for now",
                         nullptr, "Send them again after the time given in Retry-After");
}

void insert_rows(const httplib::Request& request, httplib::Response& response,
                 const RestIdentity& identity, PgPool& pool, const std::string& name,
                 const TableInfo& table, BulkShedding& shedding) {
  auto parsed = parse_json_text(request.body);
  if (!parsed) return send_error(response, invalid_body());
  json rows = std::move(*parsed);
  if (rows.is_object()) rows = json::array({rows});
  if (!rows.is_array()) return send_error(response, invalid_body());
  if (rows.size() > 1) {
    if (const auto seconds = shedding.retry_after(pool)) {
      response.set_header("Retry-After", std::to_string(*seconds));
      return send_error(response, busy());
    }
  }
  const Preferences prefs = parse_prefer(request);
  std::vector<std::string> returned;
  if (request.has_param("select")) {
    QueryParams only_select{{"select", request.get_param_value("select")}};
    auto plan = parse_query(only_select, name, table);
    if (!plan) return send_error(response, plan.error());
    returned = plan->select;
  }
  auto columns = body_columns(rows, name, table);
  if (!columns) return send_error(response, columns.error());
  if (rows.empty() || columns->empty()) {
    response.status = 201;
    if (prefs.representation) response.set_content("[]", kJson);
    return;
  }
  const std::string target = qualified_table(name);
  std::string sql = "insert into " + target + " (" + column_list(*columns, "") + ") select " +
                    column_list(*columns, "_j.") + " from json_populate_recordset(null::" + target +
                    ", $1::json) _j";
  if ((prefs.merge_duplicates || prefs.ignore_duplicates) && !table.primary_key.empty()) {
    sql += " on conflict (" + column_list(table.primary_key, "") + ")";
    std::string updates;
    for (const auto& c : *columns) {
      updates += (updates.empty() ? "" : ", ") + quote_ident(c) + " = excluded." + quote_ident(c);
    }
    sql += prefs.merge_duplicates && !updates.empty() ? " do update set " + updates : " do nothing";
    response.set_header("Preference-Applied", prefs.merge_duplicates
                                                  ? "resolution=merge-duplicates"
                                                  : "resolution=ignore-duplicates");
  }
  if (prefs.representation) {
    sql = "with _inserted as (" + sql + " returning " + target +
          ".*) select coalesce(json_agg(_t), '[]')::text, count(*) from (select " +
          select_list_sql(returned) + " from _inserted) _t";
  }
  auto result = run_as(pool, identity, request, sql, {json_text(rows)},
                       prefs.representation ? only_one_row_when_single(request) : KeepResult());
  if (!result) return send_error(response, result.error());
  if (!prefs.representation) {
    response.status = 201;
    return;
  }
  send_rows(request, response, 201, result->text(0, 0), std::stoll(result->text(0, 1)));
}

void update_rows(const httplib::Request& request, httplib::Response& response,
                 const RestIdentity& identity, PgPool& pool, const std::string& name,
                 const TableInfo& table) {
  const auto parsed = parse_json_text(request.body);
  if (!parsed || !parsed->is_object()) return send_error(response, invalid_body());
  const json& changes = *parsed;
  auto plan = parse_query(request.params, name, table);
  if (!plan) return send_error(response, plan.error());
  auto columns = body_columns(json::array({changes}), name, table);
  if (!columns) return send_error(response, columns.error());
  const Preferences prefs = parse_prefer(request);
  if (columns->empty()) {
    response.status = prefs.representation ? 200 : 204;
    if (prefs.representation) response.set_content("[]", kJson);
    return;
  }
  const std::string target = qualified_table(name);
  std::string assignments;
  for (const auto& c : *columns) {
    assignments += (assignments.empty() ? "" : ", ") + quote_ident(c) + " = _j." + quote_ident(c);
  }
  PgParams params{json_text(changes)};
  std::string sql = "update " + target + " as _target set " + assignments +
                    " from json_populate_record(null::" + target + ", $1::json) _j" +
                    where_sql(plan->filters, params, "_target.");
  if (prefs.representation) {
    sql = "with _updated as (" + sql +
          " returning _target.*) select coalesce(json_agg(_t), '[]')::text, count(*) from "
          "(select " +
          select_list_sql(plan->select) + " from _updated) _t";
  }
  auto result = run_as(pool, identity, request, sql, params,
                       prefs.representation ? only_one_row_when_single(request) : KeepResult());
  if (!result) return send_error(response, result.error());
  if (!prefs.representation) {
    response.status = 204;
    return;
  }
  send_rows(request, response, 200, result->text(0, 0), std::stoll(result->text(0, 1)));
}

std::string describe_call(const std::string& name, const std::vector<std::string>& arguments) {
  std::string list;
  for (const auto& a : arguments)
    list += (list.empty() ? "" : ", ") + a;
  return "public." + name + "(" + list + ")";
}

void call_function(const httplib::Request& request, httplib::Response& response,
                   const RestIdentity& identity, PgPool& pool, Catalog& catalog,
                   const std::string& name) {
  const auto parsed =
      request.body.empty() ? std::optional<json>(json::object()) : parse_json_text(request.body);
  if (!parsed || !parsed->is_object()) return send_error(response, invalid_body());
  const json& arguments = *parsed;
  std::vector<std::string> given;
  for (const auto& [key, value] : arguments.items())
    given.push_back(key);

  const FunctionInfo* chosen = nullptr;
  if (!catalog.available()) return send_error(response, schema_cache_unavailable());
  const auto candidates = catalog.functions(name);
  for (const auto& candidate : candidates) {
    const std::set<std::string> inputs(candidate.input_names.begin(), candidate.input_names.end());
    bool fits = int(given.size()) >= candidate.required_inputs;
    for (const auto& key : given)
      fits = fits && inputs.contains(key);
    if (fits) {
      chosen = &candidate;
      break;
    }
  }
  if (!chosen) {
    return send_error(response,
                      postgrest_error(404, "PGRST202",
                                      "Could not find the function " + describe_call(name, given) +
                                          " in the schema cache",
                                      "Searched for the function " + describe_call(name, given) +
                                          ", but no matches were found in the schema cache."));
  }
  PgParams params;
  std::string call_arguments;
  for (const auto& [key, value] : arguments.items()) {
    if (value.is_null()) {
      params.push_back(std::nullopt);
    } else {
      params.push_back(value.is_string() ? value.get<std::string>() : json_text(value));
    }
    call_arguments += (call_arguments.empty() ? "" : ", ") + quote_ident(key) + " => $" +
                      std::to_string(params.size());
  }
  const std::string call = "\"public\"." + quote_ident(name) + "(" + call_arguments + ")";
  std::string sql;
  switch (chosen->shape) {
    case ReturnShape::Set:
      sql = "select coalesce(json_agg(_r), '[]')::text, count(*) from " + call + " _r";
      break;
    case ReturnShape::Composite:
      sql = "select coalesce(row_to_json(_r)::text, 'null') from " + call + " _r";
      break;
    case ReturnShape::Scalar:
      sql = "select coalesce(to_json(" + call + ")::text, 'null')";
      break;
    case ReturnShape::Void:
      sql = "select " + call;
      break;
  }
  const bool set = chosen->shape == ReturnShape::Set;
  auto result = run_as(pool, identity, request, sql, params,
                       set ? only_one_row_when_single(request) : KeepResult());
  if (!result) return send_error(response, result.error());
  if (chosen->shape == ReturnShape::Void) {
    response.status = 204;
    return;
  }
  if (set)
    return send_rows(request, response, 200, result->text(0, 0), std::stoll(result->text(0, 1)));
  response.status = 200;
  response.set_content(result->text(0, 0), kJson);
}

}  // namespace

void register_rest_routes(httplib::Server& server, const Settings& settings, PgPool& rest_pool,
                          BulkShedding& shedding, Catalog& catalog) {
  server.Post(R"(/rest/v1/rpc/([^/]+))",
              [&](const httplib::Request& request, httplib::Response& response) {
                auto identity = rest_identity(request, settings);
                if (!identity) return send_error(response, identity.error());
                call_function(request, response, *identity, rest_pool, catalog, request.matches[1]);
              });

  auto table_route = [&](auto handler) {
    return [&settings, &rest_pool, &catalog, handler](const httplib::Request& request,
                                                      httplib::Response& response) {
      auto identity = rest_identity(request, settings);
      if (!identity) return send_error(response, identity.error());
      const std::string name = request.matches[1];
      if (!catalog.available()) return send_error(response, schema_cache_unavailable());
      const auto table = catalog.table(name);
      if (!table) return send_error(response, unknown_table(name));
      handler(request, response, *identity, rest_pool, name, *table);
    };
  };
  server.Get(R"(/rest/v1/([^/]+))", table_route(&read_table));
  server.Post(R"(/rest/v1/([^/]+))",
              table_route([&shedding](const httplib::Request& request, httplib::Response& response,
                                      const RestIdentity& identity, PgPool& pool,
                                      const std::string& name, const TableInfo& table) {
                insert_rows(request, response, identity, pool, name, table, shedding);
              }));
  server.Patch(R"(/rest/v1/([^/]+))", table_route(&update_rows));
}

}  // namespace gateway
