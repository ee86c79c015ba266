#include "backend/json_rows.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(DecodeRows, AnArrayWhateverTheStatusElseWhyNotWithTheBodyRead) {
  struct Case {
    const char* name;
    HttpResponse response;
    RowsFailure failure;
    std::string detail;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"unreadable body",
       {200, std::unexpected(std::string("Connection reset")), "application/json"},
       RowsFailure::Reading,
       "Connection reset",
       ""},
      {"error object on a 401",
       {401, std::string(R"({"message":"JWT expired"})"), "application/json"},
       RowsFailure::Decoding,
       "expected a JSON array, got object",
       R"({"message":"JWT expired"})"},
      {"not JSON, body decoded by its charset",
       {502, std::string("Bad gateway \xe9"), "text/plain; charset=ISO-8859-1"},
       RowsFailure::Decoding,
       "",
       "Bad gateway \u00e9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rows = decode_rows(c.response);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().failure, c.failure);
    // Empty here: the JSON reader's own description, whatever its words.
    if (c.detail.empty()) {
      EXPECT_FALSE(rows.error().detail.empty());
    } else {
      EXPECT_EQ(rows.error().detail, c.detail);
    }
    EXPECT_EQ(rows.error().body, c.body);
  }

  const auto rows = decode_rows(
      {200, std::string("[{\"name\":\"L\xe9\x61\"}]"), "application/json; charset=windows-1252"});
  ASSERT_TRUE(rows) << rows.error().detail;
  EXPECT_EQ(rows->dump(), "[{\"name\":\"L\u00e9a\"}]");
}

}  // namespace
}  // namespace corvane
