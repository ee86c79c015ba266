#include <gmock/gmock.h>

#include <fmt/format.h>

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

// Ids in the order the backend sorts them: by time, then by id.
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

  for (const std::size_t page : {10U, 25U, 72U, 500U}) {
    SCOPED_TRACE(page);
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
