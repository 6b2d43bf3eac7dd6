#include <gtest/gtest.h>

#include "lib/call_frame.h"

namespace tessary {
namespace {

TEST(CallFrame, RebuildsTheCallFromFramedAndPlainTexts) {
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
  for (const std::string text : {"", "not json", "{\"cmd\":\"a\"}\ntrailing", "{\"cmd\":\"a\",\"args\":[1],\"rawArg\":\"k\"}\nraw",
                                 "{\"cmd\":\"a\"\n"}) {
    EXPECT_TRUE(parse_framed_call(text).is_discarded()) << text;
  }
}

}  // namespace
}  // namespace tessary
