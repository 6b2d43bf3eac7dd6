/*
 * Checks one-time codes at fixed times, key decoding by itself, and the generate_totp command
 * through dispatch. code_at takes the time as an argument, so exact codes can be expected. The
 * command is given no time, so only the shape of its answer and its errors are checked.
 */
#include <gtest/gtest.h>

#include <string>

#include "lib/dispatcher.h"
#include "test_env.h"
#include "totp/totp.h"

namespace tessary {
namespace {

// "12345678901234567890", the RFC 6238 SHA-1 seed, in Base32.
constexpr const char* kRfcKey = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

// The remaining seconds are 30 minus time modulo 30: 59 gives 30 - 29 = 1, and 1234567890, a
// multiple of 30, gives 30, so the value runs from 1 to 30 and is not 0. Codes are compared as
// text because leading zeros count, as in 081804.
TEST(Totp, ReproducesRfc6238Sha1VectorsInSixDigits) {
  struct Case {
    std::int64_t time;
    const char* code;  // last six digits of the RFC's eight
    std::uint32_t remaining;
  };
  const Case cases[] = {
      {59, "287082", 1},         {1111111109, "081804", 1}, {1111111111, "050471", 29},
      {1234567890, "005924", 30}, {2000000000, "279037", 10}, {20000000000, "353130", 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    const auto code = totp::code_at(kRfcKey, c.time);
    ASSERT_TRUE(code);
    EXPECT_EQ(code->code, c.code);
    EXPECT_EQ(code->remaining, c.remaining);
    EXPECT_EQ(code->period, 30u);
    EXPECT_EQ(code->digits, 6u);
  }
}

// Second 59 lies in step 1 (59 / 30) and second 60 in step 2, so the code has to change between
// them.
TEST(Totp, StepChangesAfterTheLastSecondOfAPeriod) {
  const auto last = totp::code_at(kRfcKey, 59);
  const auto next = totp::code_at(kRfcKey, 60);
  ASSERT_TRUE(last && next);
  EXPECT_EQ(last->remaining, 1u);
  EXPECT_EQ(next->remaining, 30u);
  EXPECT_NE(last->code, next->code);
}

// Each character carries 5 bits. "MY" gives 10: one byte, with 2 bits dropped. "MZXW6YQ" gives 35:
// four bytes, with 3 dropped.
TEST(Totp, DecodesBase32AndDropsLeftoverBits) {
  struct Case {
    const char* key;
    const char* bytes;
  };
  // RFC 4648 test vectors, with and without padding.
  const Case cases[] = {
      {"MY======", "f"},        {"MZXQ====", "fo"}, {"MZXW6===", "foo"},
      {"MZXW6YQ", "foob"},      {"MZXW6YTB", "fooba"}, {"MZXW6YTBOI======", "foobar"},
      {"mzxw 6ytb-oi\t\r\n", "foobar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const auto bytes = totp::decode_key(c.key);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), c.bytes);
  }
}

// Case, spaces, dashes and line breaks do not count, and "=" is skipped even in the middle of a
// key.
TEST(Totp, NormalisedKeyFormsGiveTheCleanKeysCode) {
  const auto clean = totp::code_at(kRfcKey, 1111111111);
  ASSERT_TRUE(clean);
  for (const char* key : {"gezd gnbv gy3t qojq gezd gnbv gy3t qojq", "GEZDGNBV-GY3TQOJQ-GEZDGNBV-GY3TQOJQ",
                          "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ====", " GEZDGNBVGY3TQOJQ\nGEZDGNBVGY3TQOJQ\t",
                          "GEZDGNBVGY3T=QOJQGEZDGNBVGY3TQOJQ"}) {
    SCOPED_TRACE(key);
    const auto code = totp::code_at(key, 1111111111);
    ASSERT_TRUE(code);
    EXPECT_EQ(code->code, clean->code);
  }
}

// The digits 0, 1, 8 and 9 are not in the Base32 alphabet. The last four keys fail for lack of
// data: "A" holds only 5 bits, less than a byte.
TEST(Totp, RejectsKeysOutsideTheAlphabetOrWithoutBytes) {
  for (const char* key : {"GEZDGNBV0Y3TQOJQ", "GEZDGNBV1Y3TQOJQ", "GEZDGNBV8Y3TQOJQ", "GEZDGNBV9Y3TQOJQ",
                          "GEZDGNBV.Y3TQOJQ", "GEZDGNBV%3DY3TQOJQ", "GEZDGNBVÄY3TQOJQ", "", "=====", "  - ", "A"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(totp::decode_key(key));
    EXPECT_FALSE(totp::code_at(key, 59));
  }
  EXPECT_FALSE(totp::code_at(kRfcKey, -1)) << "a clock before 1970 fails like a bad key";
}

TEST(Totp, GenerateTotpCommandAnswersSixDigitsOrTheKeyError) {
  testing::QuietWindow window;
  testing::RecordingDesktop desktop;
  testing::RecordingClipboard clipboard;
  HostContext host{window, desktop, clipboard};

  const Reply ok = dispatch("generate_totp", Json{{"secret", "gezd gnbv gy3t qojq"}}, host);
  ASSERT_TRUE(ok.ok) << ok.error;
  ASSERT_TRUE(ok.value.is_string());
  const std::string code = ok.value.get<std::string>();
  EXPECT_EQ(code.size(), 6u);
  EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos);

  const Reply bad = dispatch("generate_totp", Json{{"secret", "JBSW Y3DP 0"}}, host);
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error, "无效的 TOTP 密钥");

  // A missing argument gets an error that names the field, unlike a key that cannot be decoded.
  const Reply missing = dispatch("generate_totp", Json::object(), host);
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.error.find("secret"), std::string::npos);
}

}  // namespace
}  // namespace tessary
