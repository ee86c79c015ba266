#include <gmock/gmock.h>

#include <fmt/format.h>

#include <limits>
#include <utility>
#include <vector>

#include "record/backend_pages.h"
#include "record/record_fixture.h"

namespace corvane::testing {
namespace {

class BackendPages : public RecordFixture {
 protected:
  std::vector<std::string> read_ids(std::size_t page_size) {
    auto client = HttpClient::create(backend).value();
    const BackendReader reader{backend, client, "token", page_size};
    std::vector<std::string> ids;
    const auto read =
        read_pages(reader, {"activity_heartbeats", "work_session_id=eq.s1", "*", "recorded_at"},
                   [&](const nlohmann::json& row) {
                     ids.push_back(row["id"].get<std::string>());
                     return std::expected<void, std::string>{};
                   });
    EXPECT_TRUE(read.has_value()) << read.error();
    if (read) {
      EXPECT_EQ(*read, ids.size());
    }
    return ids;
  }
};

// Ids in the order the backend sorts them: by time, then by id. The backend may answer fewer rows
// than the page asks for (its own maximum of rows per answer): a short page is not the end.
TEST_F(BackendPages, EveryRowOnceInOrderEvenWhenMoreThanAPageShareOneInstant) {
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    const auto id = fmt::format("a{:03}", i);
    rest.add("activity_heartbeats",
             heartbeat_row(id, "s1", fmt::format("2026-12-15T08:{:02}:00", i), 1, 1));
    expected.push_back(id);
  }
  for (int i = 0; i < 25; ++i) {  // one instant, two and a half pages' worth
    const auto id = fmt::format("b{:03}", i);
    rest.add("activity_heartbeats", heartbeat_row(id, "s1", "2026-12-15T09:00:00", 1, 1));
    expected.push_back(id);
  }
  for (int i = 0; i < 7; ++i) {
    const auto id = fmt::format("c{:03}", i);
    rest.add("activity_heartbeats",
             heartbeat_row(id, "s1", fmt::format("2026-12-15T10:{:02}:00", i), 1, 1));
    expected.push_back(id);
  }
  rest.add("activity_heartbeats", heartbeat_row("z", "s2", "2026-12-15T09:00:00", 1, 1));

  constexpr std::size_t kNoMaximum = std::numeric_limits<std::size_t>::max();
  const std::vector<std::pair<std::size_t, std::size_t>> pages_and_maximums = {
      {10, kNoMaximum}, {25, kNoMaximum}, {72, kNoMaximum}, {500, kNoMaximum}, {500, 25},
      {500, 20},        {500, 7},         {25, 24},         {10, 10}};
  for (const auto& [page, maximum] : pages_and_maximums) {
    SCOPED_TRACE(fmt::format("page {}, backend maximum {}", page, maximum));
    rest.set_max_rows(maximum);
    EXPECT_EQ(read_ids(page), expected);
  }
}

TEST_F(BackendPages, AnErrorObjectInsteadOfRowsNamesTheTable) {
  http->set_handler([](const platform::HttpRequest&) {
    return platform::HttpResponse{
        401, std::string(R"({"code":"PGRST301","message":"JWT expired"})"), "application/json"};
  });
  auto client = HttpClient::create(backend).value();
  const BackendReader reader{backend, client, "token"};
  const auto read =
      read_pages(reader, {"work_sessions", "", "*", "started_at"},
                 [](const nlohmann::json&) { return std::expected<void, std::string>{}; });
  ASSERT_FALSE(read.has_value());
  EXPECT_THAT(read.error(),
              ::testing::StartsWith("Erreur parsing work_sessions : expected a JSON array"));
  EXPECT_THAT(read.error(), ::testing::HasSubstr("JWT expired"));
}

}  // namespace
}  // namespace corvane::testing
