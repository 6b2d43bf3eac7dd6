// The update feed and the install ping through the request handling, on SQLite
// and on PostgreSQL.
#include <fstream>

#include "messages.h"
#include "release_api.h"
#include "server_test_env.h"

namespace tessary::server::testing {
namespace {

constexpr const char* kPing = "/api/v1/vault/telemetry/ping";
constexpr const char* kFeed = "/downloads/tessary/latest.json";
constexpr std::int64_t kDayMs = 86'400'000;
// 2025-06-15T23:59:59.000Z
constexpr std::int64_t kLastSecondOfDay = 1'750'031'999'000;

class ReleaseApiTest : public ServerApiTest {
 protected:
  // Builds a body the server accepts; every default is valid, so a test overrides just the value
  // it is about. The id must be 32 hex digits, and arch is fixed at x64.
  Json ping(std::string id = std::string(32, 'a'), std::string version = "2.5.18", std::string os = "linux",
            std::string channel = "portable") {
    return Json{{"installId", id}, {"os", os}, {"arch", "x64"}, {"appVersion", version}, {"channel", channel}};
  }

  // day|version|os|arch|channel = installs, in order.
  std::vector<std::string> counts() {
    // The sort leaves out arch, which is enough because ping() sends x64 throughout; rows that
    // differed only in arch would come back in no defined order.
    const SqlResult r = database.db->exec(
        "SELECT day, app_version, os, arch, channel, installs FROM install_ping_counts ORDER BY day, app_version, os, channel");
    std::vector<std::string> out;
    for (std::size_t i = 0; i < r.rows.size(); ++i) {
      out.push_back(r.text(i, 0) + "|" + r.text(i, 1) + "|" + r.text(i, 2) + "|" + r.text(i, 3) + "|" + r.text(i, 4) +
                    "=" + std::to_string(r.integer(i, 5)));
    }
    return out;
  }
};

TEST(ReleaseApiDay, UtcDayTurnsAtMidnightUtc) {
  EXPECT_EQ(release_api::utc_day(kLastSecondOfDay), "2025-06-15");
  // The day is cut from milliseconds: 999 ms later is still 23:59:59.999, and one more millisecond
  // turns the date.
  EXPECT_EQ(release_api::utc_day(kLastSecondOfDay + 999), "2025-06-15");
  EXPECT_EQ(release_api::utc_day(kLastSecondOfDay + 1000), "2025-06-16");
  EXPECT_EQ(release_api::utc_day(0), "1970-01-01");
}

TEST_P(ReleaseApiTest, PingsCountOncePerInstallDayAndVersion) {
  now = kLastSecondOfDay;
  // The letters in b mix both cases, so the later ping with the cases swapped counts as a repeat
  // only if ids are compared without regard to case.
  const std::string a(32, 'a'), b = "0123456789ABCDEF0123456789abcdef";
  EXPECT_EQ(post(kPing, ping(a)).status, 200);
  EXPECT_EQ(post(kPing, ping(a)).status, 200);                 // a repeat the same day
  EXPECT_EQ(post(kPing, ping(b)).status, 200);                 // another install
  EXPECT_EQ(post(kPing, ping("0123456789abcdef0123456789ABCDEF")).status, 200);  // b again, other case
  // The version is part of what makes a ping new, so an upgrade adds one to the 2.6.0 row and
  // leaves the 2.5.18 row as it was.
  EXPECT_EQ(post(kPing, ping(a, "2.6.0")).status, 200);        // a upgraded the same day
  EXPECT_EQ(post(kPing, ping(std::string(32, 'c'), "2.5.18", "windows", "setup")).status, 200);
  now += 1000;  // the next UTC day
  EXPECT_EQ(post(kPing, ping(a)).status, 200);
  // Seven pings give five counted installs: a and b share the first row (2), while c, the upgraded
  // a and a on the next day have one row each.
  EXPECT_EQ(counts(), (std::vector<std::string>{
                          "2025-06-15|2.5.18|linux|x64|portable=2",
                          "2025-06-15|2.5.18|windows|x64|setup=1",
                          "2025-06-15|2.6.0|linux|x64|portable=1",
                          "2025-06-16|2.5.18|linux|x64|portable=1",
                      }));
  // Install ids are forgotten after a day; the counts stay.
  now += 2 * kDayMs;
  // The clock now reads 2025-06-18, and this ping both adds the fifth count row and leaves its own
  // id as the only one remembered.
  EXPECT_EQ(post(kPing, ping(b)).status, 200);
  const SqlResult ids = database.db->exec("SELECT day FROM install_pings_seen ORDER BY day");
  // Fatal on purpose, since the next line reads row 0.
  ASSERT_EQ(ids.rows.size(), 1u);
  EXPECT_EQ(ids.text(0, 0), "2025-06-18");
  EXPECT_EQ(counts().size(), 5u);
}

TEST_P(ReleaseApiTest, PingKeepsNothingButItsFiveFieldsAndRefusesOtherShapes) {
  Json extra = ping();
  extra["hostname"] = "alice-laptop";
  Json missing = ping();
  missing.erase("channel");
  Json number = ping();
  number["appVersion"] = 2;
  // Each case breaks one rule of an otherwise valid ping, apart from the first two, which are not
  // JSON objects at all. The lengths sit just past the edge: 31 digits for the id, 33 characters
  // for the version.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not json", "{"},
      {"array", "[]"},
      {"extra field", extra.dump()},
      {"missing field", missing.dump()},
      {"number version", number.dump()},
      {"short id", ping(std::string(31, 'a')).dump()},
      {"non-hex id", ping(std::string(31, 'a') + "g").dump()},
      {"version with space", ping(std::string(32, 'a'), "2.5 18").dump()},
      {"version not starting with a digit", ping(std::string(32, 'a'), "v2.5.18").dump()},
      {"long version", ping(std::string(32, 'a'), std::string(33, '1')).dump()},
      {"os with capitals", ping(std::string(32, 'a'), "2.5.18", "Linux").dump()},
      {"os with markup", ping(std::string(32, 'a'), "2.5.18", "<b>").dump()},
      {"unknown channel", ping(std::string(32, 'a'), "2.5.18", "linux", "store").dump()},
  };
  for (const auto& [name, body] : cases) {
    // Goes through call() because post() serialises a Json value and could not send the broken
    // text "{".
    const Answer a = call("POST", kPing, body);
    EXPECT_EQ(a.status, 400) << name;
    EXPECT_EQ(a.message(), msg::kBadPing) << name;
  }
  // 1025 spaces are not JSON either, so 413 instead of 400 shows that the size is checked before
  // the content.
  EXPECT_EQ(call("POST", kPing, std::string(1025, ' ')).status, 413);
  // A refused ping must leave no trace in either table, neither a count nor a remembered id.
  EXPECT_TRUE(counts().empty());
  EXPECT_TRUE(database.db->exec("SELECT 1 FROM install_pings_seen").empty());
}

TEST_P(ReleaseApiTest, FeedIsTheOperatorsFileWhileItIsValidJson) {
  const Answer none = call("GET", kFeed);
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.message(), msg::kNoUpdateFeed);

  const fs::path file = fs::temp_directory_path() / ("tessary-feed-" + random_suffix() + ".json");
  // Set on the running app, which SetUp has already built; changing the fixture's own settings
  // here would come after they were handed over.
  app->settings.update_feed_file = file;
  EXPECT_EQ(call("GET", kFeed).status, 404);  // configured, not yet placed

  const std::string feed = R"({"tag_name":"v2.6.0","body":"修复若干问题","assets":[]})";
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the next request reads it. A named stream could leave the text in its buffer.
  std::ofstream(file) << feed;
  // The extra query parameter must not change the answer.
  const Answer served = call("GET", kFeed, "", "", {{"t", "1750000000"}});
  EXPECT_EQ(served.status, 200);
  // Compares the raw body, so the file has to arrive byte for byte, including the non-ASCII text,
  // and not parsed and written out again.
  EXPECT_EQ(served.raw, feed);
  EXPECT_EQ(served.header("Access-Control-Allow-Origin"), "*");

  // Cut-off JSON, valid JSON that is not an object, and an empty file. The same app served the
  // good file a moment ago, so a 503 also shows that it notices the changed content.
  for (const std::string broken : {"{\"tag_name\":\"v2.6", "[1,2]", ""}) {
    std::ofstream(file, std::ios::trunc) << broken;
    const Answer a = call("GET", kFeed);
    EXPECT_EQ(a.status, 503) << broken;
    EXPECT_EQ(a.message(), msg::kUpdateFeedInvalid);
  }
  // A well-formed object of 1,048,588 bytes, 12 more than 1 MiB, so only its size can be the
  // reason for the 503.
  std::ofstream(file, std::ios::trunc) << "{\"notes\":\"" << std::string(1u << 20, 'x') << "\"}";
  EXPECT_EQ(call("GET", kFeed).status, 503);
  EXPECT_EQ(call("POST", kFeed, "{}").status, 405);
  fs::remove(file);
}

// Runs each TEST_P above once per backend; the UTC day test needs no database and stays outside.
INSTANTIATE_TEST_SUITE_P(Backends, ReleaseApiTest, ::testing::Values(Backend::sqlite, Backend::postgres), backend_name);

}  // namespace
}  // namespace tessary::server::testing
