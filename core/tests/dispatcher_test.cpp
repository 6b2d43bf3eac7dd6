/*
 * Checks `dispatch` with a small command table of its own: the JSON arguments are checked against
 * the declared kinds and turned into `Args` before a body runs, and a refusal or a thrown
 * CommandError comes back as the reply's error text. The echoing bodies return what they were
 * given, so the reply shows the conversion. The last test uses the form without a table and
 * depends on window state kept between calls.
 */
#include <gtest/gtest.h>

#include "lib/dispatcher.h"
#include "test_env.h"

namespace tessary {
namespace {

using testing::QuietWindow;
using testing::RecordingClipboard;
using testing::RecordingDesktop;

// An optional key is copied only when its accessor has a value, so absent and null both leave it
// out, while `false` or 0 would still appear.
Json echo_body(const Args& args, HostContext&) {
  Json out = Json::object();
  out["name"] = args.text("name");
  if (auto v = args.optional_text("note")) out["note"] = *v;
  if (auto v = args.optional_bool("flag")) out["flag"] = *v;
  if (auto v = args.optional_integer("count")) out["count"] = *v;
  return out;
}

Json failing_body(const Args&, HostContext&) { throw CommandError("写入失败: disk full"); }

// Reads its one key through both accessors; the key is declared twice.
Json twice_body(const Args& args, HostContext&) {
  // `find_text` gives a null pointer for a key that was not sent, as `other` shows, so the result
  // has to be tested before use.
  const std::string* found = args.find_text("name");
  return Json{{"text", args.text("name")}, {"found", found ? Json(*found) : Json(nullptr)},
              {"missing", args.find_text("other") == nullptr}};
}

// `twice` declares one key two times: a conversion that moved the string out for the first entry
// would have nothing left for the second.
const std::vector<CommandSpec> kTable = {
    {"echo",
     {{"name", ArgKind::Text}, {"note", ArgKind::OptionalText}, {"flag", ArgKind::OptionalBool},
      {"count", ArgKind::OptionalInteger}},
     echo_body},
    {"fail", {}, failing_body},
    {"twice", {{"name", ArgKind::OptionalText}, {"name", ArgKind::Text}}, twice_body},
};

struct DispatchCase {
  const char* label;
  const char* command;
  const char* args;
  bool ok;
  const char* expected;  // value as JSON text, or a piece of the error text
};

TEST(Dispatcher, ConvertsArgumentsBeforeTheBodyRuns) {
  QuietWindow window;
  RecordingDesktop desktop;
  RecordingClipboard clipboard;
  HostContext host{window, desktop, clipboard};
  const DispatchCase cases[] = {
      {"all present", "echo", R"({"name":"a","note":"n","flag":true,"count":3})", true,
       R"({"name":"a","note":"n","flag":true,"count":3})"},
      {"optional absent or null", "echo", R"({"name":"a","note":null})", true, R"({"name":"a"})"},
      {"snake-case twin ignored", "echo", R"({"name":"a","no_te":"x"})", true, R"({"name":"a"})"},
      {"required missing", "echo", R"({})", false, "`name` for command `echo`"},
      {"required null", "echo", R"({"name":null})", false, "`name`"},
      {"number for text", "echo", R"({"name":5})", false, "expected a string"},
      {"negative integer", "echo", R"({"name":"a","count":-1})", false, "`count`"},
      {"text for bool", "echo", R"({"name":"a","flag":"yes"})", false, "`flag`"},
      {"body error text", "fail", R"({})", false, "写入失败: disk full"},
      {"unknown command", "nope", R"({})", false, "nope"},
      {"key declared twice keeps its value", "twice", R"({"name":"长文本"})", true,
       R"({"text":"长文本","found":"长文本","missing":true})"},
  };
  for (const auto& c : cases) {
    // The same answers whether the arguments are lent (copied) or handed over (moved).
    for (const bool handed_over : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (handed_over ? " (moved)" : " (copied)"));
      const Json lent = Json::parse(c.args);
      // Parsed anew in each pass, because its content is unspecified after a move. For the same
      // reason only `lent` is compared with its source at the end.
      Json given = Json::parse(c.args);
      const Reply reply = handed_over ? dispatch(kTable, c.command, std::move(given), host)
                                      : dispatch(kTable, c.command, lent, host);
      ASSERT_EQ(reply.ok, c.ok) << reply.error;
      if (c.ok) {
        EXPECT_EQ(reply.value, Json::parse(c.expected));
      } else {
        EXPECT_NE(reply.error.find(c.expected), std::string::npos) << reply.error;
      }
      if (!handed_over) {
        EXPECT_EQ(lent, Json::parse(c.args));
      }
    }
  }
}

// The calls depend on each other: two toggles give true, then false, and `window_is_maximized`
// then reads the state that they left.
TEST(Dispatcher, WindowToggleMaximizeAlternates) {
  QuietWindow window;
  RecordingDesktop desktop;
  RecordingClipboard clipboard;
  HostContext host{window, desktop, clipboard};
  EXPECT_EQ(dispatch("window_toggle_maximize", Json::object(), host).value, true);
  EXPECT_EQ(dispatch("window_toggle_maximize", Json::object(), host).value, false);
  EXPECT_EQ(dispatch("window_is_maximized", Json::object(), host).value, false);
}

}  // namespace
}  // namespace tessary
