/*
 * Pins down how parse_framed_call turns a text into a JSON call. A plain text is one JSON
 * document; a framed one has a JSON header on its first line, and everything after that newline
 * becomes the argument that rawArg names. Texts that fit neither form must come back as a
 * discarded value.
 */
#include <gtest/gtest.h>

#include "lib/call_frame.h"

namespace tessary {
namespace {

TEST(CallFrame, RebuildsTheCallFromFramedAndPlainTexts) {
  // The tail has its own newline, a rawArg look-alike, quotes and a backslash, so it survives only
  // if the split is at the first newline and nothing is unescaped.
  const std::string long_text = "line one\n{\"rawArg\":\"x\"}\n\"quoted\" \\ 密";
  struct Case {
    const char* label;
    std::string text;
    Json want;
  };
  const std::vector<Case> cases = {
      {"plain", R"({"cmd":"a","args":{"k":"v"}})", Json{{"cmd", "a"}, {"args", {{"k", "v"}}}}},
      {"plain, pretty printed", "{\n \"cmd\": \"a\",\n \"args\": {}\n}", Json{{"cmd", "a"}, {"args", Json::object()}}},
      {"framed", R"({"cmd":"save","args":{"customPath":null},"rawArg":"dataJson"})" "\n" + long_text,
       Json{{"cmd", "save"}, {"args", {{"customPath", nullptr}, {"dataJson", long_text}}}}},
      {"framed, empty tail", "{\"cmd\":\"save\",\"rawArg\":\"dataJson\"}\n",
       Json{{"cmd", "save"}, {"args", {{"dataJson", ""}}}}},
      {"plain with a trailing newline", "{\"cmd\":\"a\"}\n", Json{{"cmd", "a"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_framed_call(c.text), c.want) << c.label;
}

TEST(CallFrame, MalformedTextsGiveNoCall) {
  // A second line is an error unless the header has rawArg, and args must be an object to take the
  // raw value.
  for (const std::string text : {"", "not json", "{\"cmd\":\"a\"}\ntrailing", "{\"cmd\":\"a\",\"args\":[1],\"rawArg\":\"k\"}\nraw",
                                 "{\"cmd\":\"a\"\n"}) {
    EXPECT_TRUE(parse_framed_call(text).is_discarded()) << text;
  }
}

TEST(CallFrame, AVerbatimArgumentMustBeUtf8LikeAnyOtherText) {
  const std::string head = "{\"cmd\":\"save_local_vault_json\",\"rawArg\":\"dataJson\"}\n";
  // In order: bytes that UTF-8 never uses, a two-byte sequence cut short, an encoded surrogate,
  // and a value above U+10FFFF.
  for (const std::string bad : {"\xff\xfe", "ok then \xc3", "\xed\xa0\x80 (a surrogate)", "\xf4\x90\x80\x80"}) {
    EXPECT_TRUE(parse_framed_call(head + bad).is_discarded()) << bad;
  }
  // A NUL byte is text too, as it is inside a JSON string.
  const std::string good("密\0\xf0\x9f\x94\x91", 8);
  // The explicit length 8 is 3 + 1 + 4 bytes; without it the string would end at the NUL.
  EXPECT_EQ(parse_framed_call(head + good)["args"]["dataJson"], good);
}

}  // namespace
}  // namespace tessary
