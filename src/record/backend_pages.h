#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "backend/backend_config.h"
#include "backend/http_client.h"

namespace corvane {

// One table read in pages, in order of `time_column` then `id`.
struct PageQuery {
  std::string table;
  std::string filters;  // "column=op.value&..." with values already encoded; may be empty
  std::string select = "*";
  std::string time_column;
};

// What a paged read needs: the employee's own token, so that row-level security decides.
struct BackendReader {
  const BackendConfig& backend;
  const HttpClient& client;
  std::string access_token;
  std::size_t page_size = 500;
};

// Receives each row once, in order; an error ends the read with that error.
using RowSink = std::function<std::expected<void, std::string>(const nlohmann::json& row)>;

// One GET of `path_and_query` decoded as a JSON array whatever the status, so that an error
// object from the backend surfaces as a decoding failure; errors name `table`.
std::expected<nlohmann::json, std::string> read_page(const BackendReader& reader,
                                                     const std::string& table,
                                                     const std::string& path_and_query);

// Reads every row of `query` a page at a time (keyset on time then id, never an offset), so that
// memory holds one page whatever the table's size. The backend may answer fewer rows than the
// page asks for (its own maximum per answer): a short page alone does not end the read. The number
// of rows read, or the French error text naming the table ("Erreur réseau (work_sessions) : ...").
std::expected<std::size_t, std::string> read_pages(const BackendReader& reader,
                                                   const PageQuery& query, const RowSink& sink);

}  // namespace corvane
