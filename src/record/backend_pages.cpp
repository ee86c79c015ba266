#include "record/backend_pages.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "backend/json_rows.h"
#include "backend/request_parts.h"
#include "backend/url_encoding.h"

namespace corvane {
namespace {

std::string text_of(const nlohmann::json& row, const std::string& column) {
  const auto it = row.find(column);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::expected<nlohmann::json, std::string> read_page(const BackendReader& reader,
                                                     const std::string& table,
                                                     const std::string& path_and_query) {
  const HttpRequest request{HttpMethod::Get, backend_url(reader.backend, path_and_query),
                            authenticated_headers(reader.backend, reader.access_token),
                            std::nullopt};
  auto response = reader.client.send(request);
  if (!response)
    return std::unexpected(fmt::format("Erreur réseau ({}) : {}", table, response.error()));
  auto rows = decode_rows(*response);
  if (rows) return std::move(*rows);
  const RowsError& e = rows.error();
  if (e.failure == RowsFailure::Reading) {
    return std::unexpected(fmt::format("Erreur lecture body ({}) : {}", table, e.detail));
  }
  return std::unexpected(
      fmt::format("Erreur parsing {} : {} \u2014 body: {}", table, e.detail, excerpt(e.body, 200)));
}

std::expected<std::size_t, std::string> read_pages(const BackendReader& reader,
                                                   const PageQuery& query, const RowSink& sink) {
  const std::string base = fmt::format("/rest/v1/{}?select={}{}{}", query.table, query.select,
                                       query.filters.empty() ? "" : "&", query.filters);
  const std::string& time = query.time_column;
  std::optional<std::string> last_time;
  std::string last_id;
  // After the rows sharing `last_time` were read out by id, the next page starts strictly later.
  bool past_last_time = false;
  std::size_t total = 0;

  // The backend caps every answer at its own maximum of rows, which may be below the page asked
  // for: an answer shorter than the page may still leave rows behind. One shorter than an earlier
  // answer of the same read does not (the cap is the same for all of them), nor does an empty one.
  std::size_t widest = 0;
  const auto holds_the_rest = [&widest](std::size_t rows) {
    const bool shorter = rows < widest;
    widest = std::max(widest, rows);
    return rows == 0 || shorter;
  };
  const auto emit = [&](const nlohmann::json& row) -> std::expected<void, std::string> {
    ++total;
    return sink(row);
  };

  for (;;) {
    std::string page_query = base;
    if (last_time) {
      page_query +=
          fmt::format("&{}={}.{}", time, past_last_time ? "gt" : "gte", percent_encode(*last_time));
    }
    page_query += fmt::format("&order={}.asc,id.asc&limit={}", time, reader.page_size);
    auto page = read_page(reader, query.table, page_query);
    if (!page) return std::unexpected(page.error());
    past_last_time = false;

    bool advanced = false;
    for (const auto& row : *page) {
      const std::string row_time = text_of(row, time);
      const std::string row_id = text_of(row, "id");
      // The page starts at last_time inclusive: rows already read there come first by id.
      if (last_time && row_time == *last_time && row_id <= last_id) continue;
      if (auto r = emit(row); !r) return std::unexpected(r.error());
      last_time = row_time;
      last_id = row_id;
      advanced = true;
    }
    if (holds_the_rest(page->size())) return total;
    // The next page starts at the last instant read, where rows may remain. When the whole page
    // was that one instant (or nothing new), it would only come back again: go on by id there.
    if (advanced && text_of(page->front(), time) != *last_time) continue;

    for (;;) {
      auto same_time = read_page(
          reader, query.table,
          fmt::format("{}&{}=eq.{}&id=gt.{}&order=id.asc&limit={}", base, time,
                      percent_encode(*last_time), percent_encode(last_id), reader.page_size));
      if (!same_time) return std::unexpected(same_time.error());
      for (const auto& row : *same_time) {
        if (auto r = emit(row); !r) return std::unexpected(r.error());
        last_id = text_of(row, "id");
      }
      if (holds_the_rest(same_time->size())) break;
    }
    past_last_time = true;
  }
}

}  // namespace corvane
