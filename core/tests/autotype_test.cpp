// Auto-type against the recording input: which window is brought forward and
// which keystrokes each sequence sends, with every pause.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <limits>

#include "autofill/autotype.h"
#include "autofill/bridge_state.h"
#include "autofill/browser_windows.h"
#include "platform/recording_input.h"
#include "test_env.h"

namespace tessary {
namespace {

using autofill::choose_target_window;
using platform::DesktopWindow;
using Events = std::vector<std::string>;

// The cast to unsigned char matters because std::tolower is undefined for negative values, which
// the bytes of non-ASCII text can be where char is signed.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Builds a window from the few properties the choice depends on. The instance name is derived from
// the class, so "XTerm" also gives "xterm", and a test sets the two apart only by changing the
// result.
DesktopWindow window(std::uint64_t id, std::string title, std::string program, std::string wm_class = "",
                     std::string role = "", bool minimized = false) {
  DesktopWindow w;
  w.id = id;
  w.title = std::move(title);
  w.program = std::move(program);
  // Must come before the move on the next line, which leaves wm_class unspecified; lower takes its
  // argument by value and so works on a copy.
  w.wm_instance = lower(wm_class);
  w.wm_class = std::move(wm_class);
  w.role = std::move(role);
  w.minimized = minimized;
  return w;
}

// Takes a copy, so one constant can appear visible in one case and minimised in the next.
DesktopWindow minimized(DesktopWindow w) {
  w.minimized = true;
  return w;
}

// Each character typed, then its 10 ms pause.
Events typed(const std::vector<std::string>& characters) {
  Events out;
  for (const std::string& c : characters) {
    out.push_back("type " + c);
    out.push_back("pause 10");
  }
  return out;
}

// Splits by byte, which is right for ASCII only; text with longer UTF-8 characters has to go
// through the overload that takes a list. "ab" becomes type a, pause 10, type b, pause 10.
Events typed(const std::string& ascii) {
  std::vector<std::string> characters;
  for (char c : ascii) characters.emplace_back(1, c);
  return typed(characters);
}

// The left side is taken by value, so a chain of + keeps appending to a temporary. A bare braced
// list cannot be an operand, which is why the expectations spell out Events{"close"}.
Events operator+(Events a, const Events& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The step between the two fields has a modifier release of its own, logged as "release none"
// while no modifier is held.
const Events kTab = {"pause 220", "release none", "down Tab", "pause 50", "up Tab", "pause 280"};
const Events kSubmit = {"pause 180", "down Enter", "pause 35", "up Enter"};
// Alt stays down around the whole Tab press, since letting it go is what completes the window
// switch.
const Events kAltTab = {"down Alt", "pause 30", "down Tab", "pause 35", "up Tab", "pause 30", "up Alt"};

// Wall-clock time, because the suppression deadline it is compared with counts milliseconds since
// the epoch.
std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

class AutoTypeTest : public ::testing::Test {
 protected:
  // The terminal is active and the browser is not, so a switch sequence has to find and activate
  // window 2 before it types. One test calls this again halfway to get both windows back.
  void SetUp() override {
    input.desktop_windows = {window(1, "终端", "xterm", "XTerm"), window(2, "登录 - Chromium", "chromium", "Chromium",
                                                                         "browser")};
    input.active = 1;
  }

  // Waits for the input to go idle before returning, so events() read afterwards holds the whole
  // sequence. If that takes longer than ten seconds the expectation fails, but the reply is still
  // returned.
  Reply call(const Json& args) {
    HostContext host{window_control, desktop, clipboard, nullptr, nullptr, &input};
    Reply reply = dispatch("autotype_credentials", args, host);
    EXPECT_TRUE(input.wait_until_idle(std::chrono::seconds(10)));
    return reply;
  }

  // The events of a call that succeeds.
  Events typed_by(const Json& args) {
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    const Reply reply = call(args);
    EXPECT_TRUE(reply.ok) << reply.error;
    return input.events();
  }

  testing::QuietWindow window_control;
  testing::RecordingDesktop desktop;
  testing::RecordingClipboard clipboard;
  platform::RecordingInput input;
};

// A switch job up to its first keystroke: the browser brought forward, the
// characters readied, the wait, the modifier release.
Events focused(const std::string& prepared) {
  // Window 2 is the browser from SetUp, and 480 is the delay used when a switch call gives none.
  // With nothing to type there is no "prepare" event at all, not one with empty text.
  Events out = {"open", "activate 2"};
  if (!prepared.empty()) out.push_back("prepare " + prepared);
  return out + Events{"pause 480", "release none"};
}

TEST_F(AutoTypeTest, EachSequenceTypesItsKeystrokes) {
  struct Case {
    const char* label;
    Json args;
    Events expected;
  };
  // The first case names no sequence and still gets the full one, which fixes the default. The
  // text after "prepare" holds just the characters that will be typed, in typing order: "ab" and
  // "x1" give "abx1", while a password the sequence leaves out does not appear.
  const Case cases[] = {
      {"full: user, Tab, password, Enter",
       {{"username", "ab"}, {"password", "x1"}},
       focused("abx1") + typed("ab") + kTab + typed("x1") + kSubmit + Events{"close"}},
      {"full without password: user, Enter",
       {{"sequence", "switch_full"}, {"username", "ab"}},
       focused("ab") + typed("ab") + kSubmit + Events{"close"}},
      {"full without user: password, Enter",
       {{"sequence", "switch_full"}, {"password", "x1"}},
       focused("x1") + typed("x1") + kSubmit + Events{"close"}},
      {"user-next: user, Enter; the password is neither readied nor typed",
       {{"sequence", "switch_user_next"}, {"username", "ab"}, {"password", "x1"}},
       focused("ab") + typed("ab") + kSubmit + Events{"close"}},
      {"user-next without user: window brought forward, nothing typed",
       {{"sequence", "switch_user_next"}, {"password", "x1"}},
       focused("") + Events{"close"}},
      {"pass-submit: password, Enter, no Tab",
       {{"sequence", "switch_pass_submit"}, {"username", "ab"}, {"password", "x1"}},
       focused("x1") + typed("x1") + kSubmit + Events{"close"}},
      {"unknown switch sequence: window brought forward, nothing typed",
       {{"sequence", "switch_everything"}, {"username", "ab"}},
       focused("") + Events{"close"}},
      {"pass-submit has no launch form",
       {{"sequence", "launch_pass_submit"}, {"skipOpen", true}, {"password", "x1"}},
       {"open", "pause 2600", "release none", "close"}},
      {"launch with skipOpen: no scheme test, no window search, default launch delay",
       {{"sequence", "launch_full"}, {"skipOpen", true}, {"url", "ftp://example.com"}, {"username", "u"},
        {"password", "p"}},
       Events{"open", "prepare up", "pause 2600", "release none"} + typed("u") + kTab + typed("p") + kSubmit +
           Events{"close"}},
      {"line breaks dropped without a pause",
       {{"sequence", "switch_user_next"}, {"username", "a\r\nb"}},
       focused("ab") + typed("ab") + kSubmit + Events{"close"}},
      {"a character outside the BMP is one keystroke; CJK and a tab are characters like any other",
       {{"sequence", "switch_pass_submit"}, {"password", "用😀\t"}},
       focused("用😀\t") + typed(std::vector<std::string>{"用", "😀", "\t"}) + kSubmit + Events{"close"}},
  };
  for (const Case& c : cases) {
    // The cases share one input, and each run leaves the browser active; without these two lines a
    // case would see the events and the focus of the one before.
    input.clear_events();
    input.active = 1;
    EXPECT_EQ(typed_by(c.args), c.expected) << c.label;
  }
}

TEST_F(AutoTypeTest, HeldModifiersAreReleasedBeforeTyping) {
  input.modifiers_held = true;
  // A delay of 0 is raised to the minimum, hence "pause 200" in place of 480. Held modifiers are
  // logged as "release" and followed by 15 ms of their own before the first character.
  const Events events = typed_by({{"sequence", "switch_user_next"}, {"username", "a"}, {"delayMs", 0}});
  EXPECT_EQ(events, (Events{"open", "activate 2", "prepare a", "pause 200", "release", "pause 15"} + typed("a") +
                     kSubmit + Events{"close"}));
}

TEST_F(AutoTypeTest, DelayIsClampedOrDefaultsBySequence) {
  using autofill::effective_delay_ms;
  // A given delay is held between 200 and 12000 ms: 0 becomes 200, 50000 becomes 12000 and 3000
  // passes. With none given, launch_full waits 2600 and the other names 480.
  EXPECT_EQ(effective_delay_ms("switch_full", 0), 200u);
  EXPECT_EQ(effective_delay_ms("switch_full", 50000), 12000u);
  EXPECT_EQ(effective_delay_ms("switch_full", 3000), 3000u);
  EXPECT_EQ(effective_delay_ms("launch_full", std::nullopt), 2600u);
  EXPECT_EQ(effective_delay_ms("switch_full", std::nullopt), 480u);
  EXPECT_EQ(effective_delay_ms("other", std::nullopt), 480u);

  using autofill::suppression_allowance_ms;
  // The allowance is the delay plus 6000, but at least 8000: 2600 gives 8600, while 480 would give
  // 6480 and is raised to 8000. A missing delay counts as 14000.
  EXPECT_EQ(suppression_allowance_ms(2600), 8600u);
  EXPECT_EQ(suppression_allowance_ms(480), 8000u);
  EXPECT_EQ(suppression_allowance_ms(std::nullopt), 14000u);
  // Adding 6000 here would wrap round to a small number, and so to a deadline already past; the
  // sum stops at the largest value instead.
  EXPECT_EQ(suppression_allowance_ms(std::numeric_limits<std::uint64_t>::max() - 1),
            std::numeric_limits<std::uint64_t>::max());
}

TEST_F(AutoTypeTest, CallRaisesTheExtensionPromptDeadlineButNeverLowersIt) {
  // The raw delay counts, not the clamped one; long enough to pass what earlier calls set.
  const std::uint64_t before = now_ms();
  // 600000 plus 6000 gives the 606000 expected below; the clamped delay of 12000 would give only
  // 18000.
  typed_by({{"username", "a"}, {"delayMs", 600'000}});
  const std::uint64_t deadline = autofill::floating_suppression_deadline();
  // The call reads the clock somewhere between the two readings taken here, so the deadline is
  // bracketed from both sides rather than compared exactly.
  EXPECT_GE(deadline, before + 606'000);
  EXPECT_LE(deadline, now_ms() + 606'000);

  // One hour ahead is further than the 14000 ms the next call asks for, so that call must leave
  // the deadline as it is.
  const std::uint64_t later = now_ms() + 3'600'000;
  autofill::raise_floating_suppression(later);
  typed_by({{"username", "a"}});
  EXPECT_EQ(autofill::floating_suppression_deadline(), later);
}

TEST_F(AutoTypeTest, LaunchOpensTheAddressFirst) {
  // Both credentials empty: the site opens, nothing else happens.
  EXPECT_EQ(typed_by({{"sequence", "launch_full"}, {"url", "  https://example.com/login  "}}), Events{});
  // The blanks around the address are trimmed before it is opened.
  EXPECT_EQ(desktop.addresses, std::vector<std::string>{"https://example.com/login"});

  const Events events = typed_by(
      {{"sequence", "launch_user_next"}, {"url", "HTTP://example.com"}, {"username", "u"}, {"delayMs", 300}});
  // A launch has no "activate" event, as it relies on the opened browser taking the focus. The
  // delay of 300 lies within the limits and is used unchanged.
  EXPECT_EQ(events, (Events{"open", "prepare u", "pause 300", "release none"} + typed("u") + kSubmit + Events{"close"}));
  // The scheme is matched without regard to case, yet the address is passed on as it was written.
  EXPECT_EQ(desktop.addresses.back(), "HTTP://example.com");
}

TEST_F(AutoTypeTest, FailuresTypeNothing) {
  struct Case {
    const char* label;
    Json args;
    const char* error;
  };
  // The address with blanks only comes without credentials and still fails, so the address is
  // checked before the early return for a call that has nothing to type.
  const Case cases[] = {
      {"launch to a non-web address", {{"sequence", "launch_full"}, {"url", "file:///etc/passwd"}, {"username", "u"}},
       "仅支持 http/https 协议的网址跳转与自动填充"},
      {"launch without an address", {{"sequence", "launch_full"}, {"username", "u"}},
       "仅支持 http/https 协议的网址跳转与自动填充"},
      {"launch to an address with blanks only", {{"sequence", "launch_full"}, {"url", "   "}},
       "仅支持 http/https 协议的网址跳转与自动填充"},
      {"delay as text", {{"username", "u"}, {"delayMs", "2600"}}, "`delayMs`"},
      {"negative delay", {{"username", "u"}, {"delayMs", -1}}, "`delayMs`"},
  };
  for (const Case& c : cases) {
    input.clear_events();
    // The deadline outlives a single call, so each case compares with the value just before it: a
    // rejected call must not hold back the extension's prompt.
    const std::uint64_t deadline = autofill::floating_suppression_deadline();
    const Reply reply = call(c.args);
    EXPECT_FALSE(reply.ok) << c.label;
    EXPECT_NE(reply.error.find(c.error), std::string::npos) << c.label << ": " << reply.error;
    EXPECT_EQ(input.events(), Events{}) << c.label;
    EXPECT_EQ(autofill::floating_suppression_deadline(), deadline) << c.label;
  }
  EXPECT_TRUE(desktop.addresses.empty());
}

TEST_F(AutoTypeTest, FailedOpenIsReportedAndNothingIsTyped) {
  // The code and the text of this error both have to show up in the reply.
  desktop.launch_error = platform::LaunchError(5, "no handler");
  const Reply reply = call({{"sequence", "launch_full"}, {"url", "https://example.com"}, {"username", "u"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error, "无法唤起默认浏览器 (code=5): no handler");
  // The input is opened before the browser is launched, and has to be closed again when the launch
  // fails.
  EXPECT_EQ(input.events(), (Events{"open", "close"}));
}

TEST_F(AutoTypeTest, WithoutInputTheCallSaysWhyAndOpensNothing) {
  // The input is tried before the address is opened; the other way round, the user would end up on
  // a login page that nothing fills in.
  input.unavailable = platform::kWaylandInputText;
  const Reply reply = call({{"sequence", "launch_full"}, {"url", "https://example.com"}, {"password", "p"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error, platform::kWaylandInputText);
  EXPECT_TRUE(desktop.addresses.empty());

  // Nothing to type needs no input.
  EXPECT_TRUE(call({{"sequence", "launch_full"}, {"url", "https://example.com"}}).ok);

  // A host built without input synthesis.
  HostContext no_input{window_control, desktop, clipboard};
  const Reply without = dispatch("autotype_credentials", Json{{"username", "u"}}, no_input);
  EXPECT_FALSE(without.ok);
  EXPECT_NE(without.error.find("无法自动键入"), std::string::npos);
}

TEST_F(AutoTypeTest, WaylandDesktopTypesOnlyIntoAWindowItCouldActivate) {
  // Stands for a Wayland session, where keystrokes reach only some of the windows. Typing then
  // needs a window whose activation succeeded.
  input.reaches_every_window = false;
  // A browser among the X11 clients: typed as usual.
  EXPECT_EQ(typed_by({{"sequence", "switch_user_next"}, {"username", "a"}}),
            (focused("a") + typed("a") + kSubmit + Events{"close"}));

  // No window to activate: no blind Alt+Tab, an error instead.
  input.clear_events();
  input.desktop_windows.clear();
  Reply reply = call({{"username", "a"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.error.find("Wayland"), std::string::npos);
  EXPECT_EQ(input.events(), (Events{"open", "close"}));

  // A freshly launched browser cannot be checked at all.
  input.clear_events();
  reply = call({{"sequence", "launch_full"}, {"skipOpen", true}, {"username", "a"}});
  // A launch activates no window it could check, so it fails straight after "open", without even
  // the launch delay.
  EXPECT_EQ(reply.error, platform::kWaylandInputText);
  EXPECT_EQ(input.events(), (Events{"open", "close"}));
}

TEST_F(AutoTypeTest, NoWindowOrARefusedOneFallsBackToAltTab) {
  input.desktop_windows.clear();
  // With no window to choose there is no "activate" event, and the characters are readied only
  // after the Alt+Tab.
  EXPECT_EQ(typed_by({{"sequence", "switch_user_next"}, {"username", "a"}}),
            (Events{"open"} + kAltTab + Events{"prepare a", "pause 480", "release none"} + typed("a") + kSubmit +
             Events{"close"}));

  input.clear_events();
  SetUp();
  // Window 2 is still chosen and tried, so "activate 2" is logged before the same fallback.
  input.refuses_activation = {2};
  EXPECT_EQ(typed_by({{"sequence", "switch_user_next"}, {"username", "a"}}),
            (Events{"open", "activate 2"} + kAltTab + Events{"prepare a", "pause 480", "release none"} + typed("a") +
             kSubmit + Events{"close"}));
}

TEST_F(AutoTypeTest, FocusEntryPointForOtherCallers) {
  EXPECT_EQ(autofill::focus_browser_window(input), autofill::FocusResult::Activated);
  EXPECT_EQ(input.active, 2u);
  // This entry point opens and closes the input itself, so a caller needs no session of its own.
  EXPECT_EQ(input.events(), (Events{"open", "activate 2", "close"}));

  input.unavailable = "no display";
  EXPECT_EQ(autofill::focus_browser_window(input), autofill::FocusResult::Unreachable);
}

TEST(BrowserWindows, ChoiceFollowsTheCandidateOrder) {
  struct Case {
    const char* label;
    std::vector<DesktopWindow> windows;  // topmost first
    std::uint64_t expected;              // 0: none
  };
  // Carries the role "browser" although its program and class are those of an editor; the role by
  // itself must not make it a browser.
  const DesktopWindow editor = window(1, "main.cpp - Visual Studio Code", "code", "Code", "browser");
  const DesktopWindow chat = window(2, "微信", "wechat", "wechat");
  const DesktopWindow chromium = window(3, "新标签页", "chromium", "Chromium");
  const DesktopWindow unknown_browser = window(4, "新标签页 - 某浏览器", "mybrowser", "MyBrowser", "browser");
  const DesktopWindow browser_like = window(5, "登录", "webapp", "WebApp", "browser");
  // Taken together the cases fix this order: a visible known browser, a visible window that looks
  // like one, a minimised browser, then the topmost other visible window. With chat above the
  // editor, chat wins, so the editor's role gives it no advantage.
  const Case cases[] = {
      {"a browser by program name, whatever its title", {editor, chat, chromium}, 3},
      {"a browser by its WM_CLASS when the process is unknown",
       {chat, window(6, "Mozilla Firefox", "", "firefox")}, 6},
      {"Chromium's class with a profile folder", {chat, window(7, "x", "", "chromium (/tmp/profile)")}, 7},
      {"role browser and a browser word in the title", {editor, unknown_browser}, 4},
      {"the first visible browser wins over later ones", {chromium, window(8, "y", "firefox", "firefox")}, 3},
      {"an editor calling itself a browser window is only a last resort", {editor, chat}, 1},
      {"a minimised browser is restored", {chat, minimized(chromium)}, 3},
      {"a browser-like window wins over a minimised browser", {chat, minimized(chromium), browser_like}, 5},
      {"a visible browser wins over everything", {browser_like, minimized(chromium), chromium}, 3},
      {"otherwise the topmost eligible window", {chat, editor}, 2},
      {"minimised non-browsers are never chosen", {minimized(chat)}, 0},
      {"nothing at all", {}, 0},
  };
  for (const Case& c : cases) {
    const auto chosen = choose_target_window(c.windows);
    // 0 stands for no window, so the windows in the table need ids other than 0.
    EXPECT_EQ(chosen ? chosen->id : 0u, c.expected) << c.label;
  }
}

TEST(BrowserWindows, IneligibleWindowsAreNeverChosen) {
  // The first three windows would pass as Chromium but for one property each: transient,
  // auxiliary, or an empty title. The fourth is another Tessary window. They are passed together,
  // so accepting a single one fails the test.
  DesktopWindow dialog = window(1, "另存为", "chromium", "Chromium");
  dialog.transient = true;
  DesktopWindow panel = window(2, "面板", "chromium", "Chromium");
  panel.auxiliary = true;
  const DesktopWindow untitled = window(3, "", "chromium", "Chromium");
  const DesktopWindow other_tessary = window(4, "Tessary 砚舟密码本 v2.5.18 · 零知识密码管理与离线研发工作台",
                                             "tessary_core", "Tessary_core");
  EXPECT_FALSE(choose_target_window({dialog, panel, untitled, other_tessary}).has_value());
}

}  // namespace
}  // namespace tessary
