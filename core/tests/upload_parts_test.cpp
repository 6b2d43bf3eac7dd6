/*
 * Checks the store that joins texts sent in numbered parts, with several uploads open side by side
 * under their own ids. add() expects sequence numbers from 0 without gaps, and take() hands over
 * the joined text once. A refused part also discards what its upload had gathered.
 */
#include <gtest/gtest.h>

#include "lib/upload_parts.h"

namespace tessary {
namespace {

TEST(UploadParts, JoinsPartsInOrderAndClosesTheUpload) {
  UploadParts uploads;
  ASSERT_TRUE(uploads.add(1, 0, "密码"));
  ASSERT_TRUE(uploads.add(2, 0, "other"));
  // The explicit length keeps the NUL byte, which would otherwise end the text. The joined result
  // is 6 + 2 + 0 + 3 = 11 bytes.
  ASSERT_TRUE(uploads.add(1, 1, std::string("\0\n", 2)));
  ASSERT_TRUE(uploads.add(1, 2, ""));
  ASSERT_TRUE(uploads.add(1, 3, "尾"));
  EXPECT_EQ(uploads.take(1), std::string("密码\0\n尾", 11));
  EXPECT_EQ(uploads.take(1), std::nullopt) << "taken once";
  EXPECT_EQ(uploads.take(2), "other");
  EXPECT_EQ(uploads.open(), 0u);
}

TEST(UploadParts, APartOutOfOrderOrOfNoUploadDropsIt) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::int64_t, std::string>> parts;  // (seq, text) of upload 7
  };
  const std::vector<Case> cases = {
      {"a part skipped", {{0, "a"}, {2, "c"}}},
      {"a part repeated", {{0, "a"}, {1, "b"}, {1, "b"}}},
      {"no first part", {{1, "b"}}},
  };
  for (const auto& c : cases) {
    UploadParts uploads;
    bool all = true;
    // add() stands left of && so that it still runs after an earlier refusal.
    for (const auto& [seq, text] : c.parts) all = uploads.add(7, seq, text) && all;
    EXPECT_FALSE(all) << c.label;
    EXPECT_EQ(uploads.take(7), std::nullopt) << c.label;
  }
}

TEST(UploadParts, AFirstPartStartsAfreshAndTheOldestUnfinishedGivesWay) {
  UploadParts uploads;
  ASSERT_TRUE(uploads.add(1, 0, "stale"));
  ASSERT_TRUE(uploads.add(1, 0, "fresh"));
  EXPECT_EQ(uploads.take(1), "fresh");
  // Opens kMaxOpen + 1 uploads, one too many, so the last pushes out id 10.
  for (std::int64_t id = 10; id < 10 + static_cast<std::int64_t>(UploadParts::kMaxOpen) + 1; ++id) ASSERT_TRUE(uploads.add(id, 0, "x"));
  EXPECT_EQ(uploads.open(), UploadParts::kMaxOpen);
  EXPECT_EQ(uploads.take(10), std::nullopt) << "the oldest was dropped";
  EXPECT_EQ(uploads.take(11), "x");
}

TEST(UploadParts, NoUploadGrowsPastTheLimit) {
  // With a limit of 8, two parts of 4 bytes just fit and a ninth byte is refused.
  UploadParts uploads(8);
  ASSERT_TRUE(uploads.add(3, 0, "aaaa"));
  ASSERT_TRUE(uploads.add(3, 1, "bbbb"));
  EXPECT_FALSE(uploads.add(3, 2, "c"));
  EXPECT_EQ(uploads.take(3), std::nullopt);
}

}  // namespace
}  // namespace tessary
