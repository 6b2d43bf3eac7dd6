// The X11 layer against a real Xvfb server with the openbox window manager:
// windows as the window manager lists them, activation, keystrokes as keysyms
// and a keyboard left as it was found.
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "autofill/autotype.h"
#include "platform/linux/x11_input.h"
#include "x_server.h"

// The XKB header names a structure member "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace tessary {
namespace {

using platform::DesktopWindow;
using namespace std::chrono_literals;

// The test's own client: makes windows and presses keys as a user would.
class TestClient {
 public:
  // A null display name makes xcb read DISPLAY. xcb_connect doesn't return null on failure, so the
  // error has to be asked for separately.
  TestClient() : c_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(c_)) throw std::runtime_error("cannot connect");
    const xcb_setup_t* setup = xcb_get_setup(c_);
    screen_ = xcb_setup_roots_iterator(setup).data;
    min_ = setup->min_keycode;
    max_ = setup->max_keycode;
  }
  ~TestClient() { xcb_disconnect(c_); }
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  // The 0 (only_if_exists) has the server create an unknown atom, so the name need not have been
  // used before. The call waits for the reply, which xcb allocates with malloc and the caller
  // frees.
  xcb_atom_t atom(const std::string& name) {
    auto* reply =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
    const xcb_atom_t value = reply->atom;
    std::free(reply);
    return value;
  }

  // Format 8 counts the length in bytes and takes it from the string's size, so embedded zero
  // bytes survive: "xterm\0XTerm\0" is sent as 12 bytes.
  void set_text(xcb_window_t w, const std::string& property, const std::string& type, const std::string& text) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom(property), atom(type), 8,
                        static_cast<std::uint32_t>(text.size()), text.data());
  }

  void set_transient(xcb_window_t w, xcb_window_t owner) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &owner);
  }

  // Format 32 with a count of 1: one 32-bit number, not four bytes.
  void set_cardinal(xcb_window_t w, const std::string& property, std::uint32_t value) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom(property), XCB_ATOM_CARDINAL, 32, 1, &value);
  }

  // A top-level window; WM_CLASS is "instance\0class\0".
  xcb_window_t open_window(const std::string& title, const std::string& instance, const std::string& cls,
                           const std::string& role = "") {
    const xcb_window_t w = xcb_generate_id(c_);
    // Key events reach this connection only for windows that select them; pressed_keysyms depends
    // on this mask.
    const std::uint32_t events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE;
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, screen_->root, 0, 0, 300, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen_->root_visual, XCB_CW_EVENT_MASK, &events);
    set_text(w, "_NET_WM_NAME", "UTF8_STRING", title);
    set_text(w, "WM_CLASS", "STRING", instance + '\0' + cls + '\0');
    if (!role.empty()) set_text(w, "WM_WINDOW_ROLE", "STRING", role);
    return w;
  }

  // Requests wait in a local buffer until flushed. The flush doesn't wait for the window manager
  // to handle the new window, so tests poll with listed() before relying on it.
  void map(xcb_window_t w) {
    xcb_map_window(c_, w);
    xcb_flush(c_);
  }

  // Asks the window manager to iconify the window, as its minimise button does.
  void minimize(xcb_window_t w) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = w;
    message.type = atom("WM_CHANGE_STATE");
    message.data.data32[0] = 3;  // IconicState
    // Sent to the root window with the substructure masks, because that is where a window manager
    // listens for such requests; the window itself is named inside the message.
    xcb_send_event(c_, 0, screen_->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c_);
  }

  // The result is one flat table with per_keycode entries for each key code, starting at min_.
  // With min_ 8 and 7 entries per code, the entries of code 38 start at (38 - 8) * 7 = 210.
  std::vector<xcb_keysym_t> key_map(int* per_keycode) {
    auto* reply = xcb_get_keyboard_mapping_reply(
        c_, xcb_get_keyboard_mapping(c_, min_, static_cast<std::uint8_t>(max_ - min_ + 1)), nullptr);
    *per_keycode = reply->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    std::vector<xcb_keysym_t> map(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply));
    std::free(reply);
    return map;
  }

  // Searches every column, so a keysym reached with Shift is found as well, and the first match
  // wins. With min_ 8 and 7 entries per code, index 212 gives 8 + 212 / 7 = 38. 0 means no key has
  // it, as X key codes start at 8.
  xcb_keycode_t code_of(xcb_keysym_t sym) {
    int per = 0;
    const auto map = key_map(&per);
    for (std::size_t i = 0; i < map.size(); ++i) {
      if (map[i] == sym) return static_cast<xcb_keycode_t>(min_ + i / static_cast<std::size_t>(per));
    }
    return 0;
  }

  // A code is spare when its whole row is 0 (NoSymbol); one filled column is enough to rule it
  // out.
  int spare_codes() {
    int per = 0;
    const auto map = key_map(&per);
    int spare = 0;
    for (std::size_t code = 0; code < map.size() / static_cast<std::size_t>(per); ++code) {
      spare += std::all_of(map.begin() + static_cast<long>(code * per), map.begin() + static_cast<long>((code + 1) * per),
                           [](xcb_keysym_t s) { return s == 0; });
    }
    return spare;
  }

  // Just the press: the server regards the key as held until something releases it, which is what
  // the modifier test needs.
  void press(xcb_keycode_t code) {
    xcb_test_fake_input(c_, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, XCB_NONE);
    xcb_flush(c_);
  }

  void lock_caps(bool on) {
    // The server expects this handshake before other XKB requests on a connection; its answer
    // isn't needed here.
    xcb_xkb_use_extension_reply_t* use = xcb_xkb_use_extension_reply(c_, xcb_xkb_use_extension(c_, 1, 0), nullptr);
    std::free(use);
    // The mask limits the change to the Lock modifier, so other locked modifiers such as Num Lock
    // stay as they are.
    xcb_xkb_latch_lock_state(c_, XCB_XKB_ID_USE_CORE_KBD, XCB_MOD_MASK_LOCK, on ? XCB_MOD_MASK_LOCK : 0, 0, 0, 0, 0, 0);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));  // carried out before this returns
  }

  // Asks the X server rather than the window manager, so it answers even while the manager is
  // stopped.
  xcb_window_t input_focus() {
    auto* reply = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
    const xcb_window_t focus = reply ? reply->focus : XCB_NONE;
    std::free(reply);
    return focus;
  }

  bool caps_locked() {
    xcb_xkb_use_extension_reply_t* use = xcb_xkb_use_extension_reply(c_, xcb_xkb_use_extension(c_, 1, 0), nullptr);
    std::free(use);
    auto* state = xcb_xkb_get_state_reply(c_, xcb_xkb_get_state(c_, XCB_XKB_ID_USE_CORE_KBD), nullptr);
    // Looks at the locked modifiers alone: a Caps Lock key merely held down doesn't count.
    const bool locked = state && (state->lockedMods & XCB_MOD_MASK_LOCK);
    std::free(state);
    return locked;
  }

  std::vector<int> keys_down() {
    auto* reply = xcb_query_keymap_reply(c_, xcb_query_keymap(c_), nullptr);
    std::vector<int> down;
    for (int code = 0; code < 256; ++code) {
      // The server answers with 32 bytes, one bit per key code: code 37 is bit 5 of byte 4.
      if (reply->keys[code / 8] & (1u << (code % 8))) down.push_back(code);
    }
    std::free(reply);
    return down;
  }

  // Keysyms of the key presses received so far, each read with the key map as
  // it stands when the press is handled.
  std::vector<xcb_keysym_t> pressed_keysyms() {
    std::vector<xcb_keysym_t> syms;
    while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
      // The top bit marks events sent by another client and is masked off before the type is
      // compared.
      if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
        const auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
        int per = 0;
        const auto map = key_map(&per);
        // Takes the first, unshifted column. A character typed with Shift would therefore appear
        // as the Shift press followed by the base keysym, and not as the character itself.
        syms.push_back(map[static_cast<std::size_t>(press->detail - min_) * static_cast<std::size_t>(per)]);
      }
      std::free(event);
    }
    return syms;
  }

 private:
  xcb_connection_t* c_;
  // Points into the setup data owned by the connection, so it is valid until the destructor
  // disconnects.
  xcb_screen_t* screen_;
  // Both ends are included, hence the + 1 when a count of codes is needed.
  xcb_keycode_t min_, max_;
};

// One X server serves the whole suite, while each test has its own client and X11Input. A client's
// windows go when its connection closes, but keyboard state belongs to the server and would carry
// over, so a test that changes it has to put it back.
class X11InputTest : public ::testing::Test {
 protected:
  // Runs before the first fixture object is built, which matters because the client member
  // connects in its constructor.
  static void SetUpTestSuite() { server = new testing::XServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  std::unique_ptr<platform::InputSession> connect() { return input.connect(); }

  // The session's view of a window once the window manager lists it (and, when
  // asked, shows it minimised).
  std::optional<DesktopWindow> listed(platform::InputSession& session, xcb_window_t id, bool minimized = false) {
    // Gives up after 500 pauses of 20 ms, about ten seconds. The minimised state has to match
    // exactly: with the default argument a window that is listed but minimised is not accepted.
    for (int i = 0; i < 500; ++i) {
      for (const DesktopWindow& w : session.windows()) {
        if (w.id == id && w.minimized == minimized) return w;
      }
      session.pause(20);
    }
    return std::nullopt;
  }

  struct BrowserAndEditor {
    xcb_window_t browser, editor;
  };
  // A browser and an editor mapped after it, which takes the focus.
  BrowserAndEditor open_browser_and_editor() {
    const BrowserAndEditor windows = {client.open_window("登录 - Chromium", "chromium", "Chromium", "browser"),
                                      client.open_window("终端", "xterm", "XTerm")};
    // The order matters: the tests count on the editor, mapped second, being in front of the
    // browser with the focus.
    client.map(windows.browser);
    client.map(windows.editor);
    return windows;
  }

  // Whether the window manager calls the window active within a while: it may
  // say so only after the window has the keyboard.
  static bool becomes_active(platform::InputSession& session, xcb_window_t id) {
    // Up to 200 pauses of 10 ms, about two seconds. The final question after the loop lets a
    // change during the last pause count.
    for (int i = 0; i < 200 && session.active_window() != id; ++i) session.pause(10);
    return session.active_window() == id;
  }

  static testing::XServer* server;
  platform::X11Input input;
  TestClient client;
};

testing::XServer* X11InputTest::server = nullptr;

TEST_F(X11InputTest, WindowsComeFromTheWindowManagerWithTheirProperties) {
  const xcb_window_t browser = client.open_window("登录 - Chromium", "chromium", "Chromium", "browser");
  const xcb_window_t editor = client.open_window("终端", "xterm", "XTerm");
  const xcb_window_t dialog = client.open_window("打开文件", "xterm", "XTerm");
  client.set_transient(dialog, editor);
  const xcb_window_t own = client.open_window("本程序的窗口", "tessary", "Tessary");
  // Carries this process's id, which marks the window as one of the host's own.
  client.set_cardinal(own, "_NET_WM_PID", static_cast<std::uint32_t>(::getpid()));
  // A live process behind the window: its program name must come out as "sleep", which differs
  // from the window's class "Sleeper" and so can't have been taken from it.
  testing::ChildProcess sleeper({"sleep", "60"}, nullptr);
  const xcb_window_t other_process = client.open_window("另一个程序", "sleeper", "Sleeper");
  client.set_cardinal(other_process, "_NET_WM_PID", static_cast<std::uint32_t>(sleeper.pid()));
  for (xcb_window_t w : {browser, editor, dialog, own, other_process}) client.map(w);

  auto session = connect();
  // This window was mapped last, so waiting for it gives the manager time to take in the earlier
  // ones.
  ASSERT_TRUE(listed(*session, other_process));
  // A single snapshot, so the iterators from find and windows.end() belong to the same vector.
  const std::vector<DesktopWindow> windows = session->windows();
  const auto find = [&](xcb_window_t id) {
    return std::find_if(windows.begin(), windows.end(), [&](const DesktopWindow& w) { return w.id == id; });
  };
  ASSERT_NE(find(browser), windows.end());
  EXPECT_EQ(find(browser)->title, "登录 - Chromium");
  EXPECT_EQ(find(browser)->wm_instance, "chromium");
  EXPECT_EQ(find(browser)->wm_class, "Chromium");
  EXPECT_EQ(find(browser)->role, "browser");
  EXPECT_FALSE(find(browser)->minimized);
  EXPECT_FALSE(find(editor)->transient);
  EXPECT_TRUE(find(dialog)->transient);
  EXPECT_EQ(find(other_process)->pid, sleeper.pid());
  EXPECT_EQ(find(other_process)->program, "sleep");
  EXPECT_EQ(find(own), windows.end()) << "the host's own windows are not listed";
  // Mapped last, so topmost.
  EXPECT_EQ(windows.front().id, other_process);
}

TEST_F(X11InputTest, ActivatesAndRestoresWindows) {
  const auto [browser, editor] = open_browser_and_editor();
  auto session = connect();
  ASSERT_TRUE(listed(*session, editor));

  // The editor, mapped last, has the focus; the search brings the browser forward.
  EXPECT_EQ(autofill::focus_browser_window(*session), autofill::FocusResult::Activated);
  EXPECT_TRUE(becomes_active(*session, browser));

  // A minimised browser is restored.
  EXPECT_TRUE(session->activate(*listed(*session, editor)));
  // The editor was activated just before, so the browser is neither in front nor focused when it
  // is iconified.
  client.minimize(browser);
  // Iconifying is only a request to the manager, so wait until the window is reported minimised;
  // activate then receives a description that says so.
  const std::optional<DesktopWindow> hidden = listed(*session, browser, true);
  ASSERT_TRUE(hidden);
  EXPECT_TRUE(session->activate(*hidden));
  EXPECT_TRUE(becomes_active(*session, browser));
  EXPECT_TRUE(listed(*session, browser, false));
}

// The window manager stopped, as a busy one is late: it handles nothing until it goes on.
class StalledWindowManager {
 public:
  // SIGSTOP can't be caught or ignored. The process keeps its X connection, so requests pile up
  // for it until SIGCONT. Resuming in the destructor also covers a test that leaves the scope
  // early; otherwise the shared manager would stay stopped for later tests.
  explicit StalledWindowManager(pid_t pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
  ~StalledWindowManager() { ::kill(pid_, SIGCONT); }
  StalledWindowManager(const StalledWindowManager&) = delete;
  StalledWindowManager& operator=(const StalledWindowManager&) = delete;

 private:
  pid_t pid_;
};

TEST_F(X11InputTest, AWindowManagerLateToActivateStillGetsTheBrowserTheKeyboard) {
  const auto [browser, editor] = open_browser_and_editor();
  auto session = connect();
  ASSERT_TRUE(listed(*session, browser));
  // Done while the manager still runs, so that the browser starts without the keyboard and gaining
  // it means something.
  ASSERT_TRUE(session->activate(*listed(*session, editor)));
  {
    // Going on to Alt+Tab here would take the keyboard away from the browser again.
    StalledWindowManager stalled(server->window_manager_pid());
    EXPECT_EQ(autofill::focus_browser_window(*session), autofill::FocusResult::Activated);
    // The X server keeps the focus itself, so this can be checked with the manager still stopped.
    EXPECT_EQ(client.input_focus(), browser);
  }
  // Once the manager catches up, it agrees.
  EXPECT_TRUE(becomes_active(*session, browser));
  // Checked again because the manager has by now handled what had piled up, and that must not move
  // the keyboard elsewhere.
  EXPECT_EQ(client.input_focus(), browser);
}

TEST_F(X11InputTest, CharactersArriveAsTheirOwnKeysyms) {
  const xcb_window_t target = client.open_window("接收", "receiver", "Receiver");
  client.map(target);
  auto session = connect();
  ASSERT_TRUE(session->activate(*listed(*session, target)));
  session->pause(300);  // the window manager hands over the keyboard focus
  // Empties the event queue, so presses from before the typing can't end up in received.
  client.pressed_keysyms();  // nothing before

  const std::u32string text = U"aA用-ä@😀\t ";
  // Latin-1 characters are their own keysyms, such as 0xe4 for ä. Other characters are 0x1000000
  // plus the code point: U+7528 becomes 0x1007528 and U+1F600 becomes 0x101f600. Tab has a
  // function keysym, 0xff09.
  const std::vector<xcb_keysym_t> expected = {'a', 'A', 0x1007528, '-', 0xe4, '@', 0x101f600, 0xff09, ' '};
  std::vector<xcb_keysym_t> received;
  session->prepare_characters(text);
  for (char32_t c : text) {
    session->type_character(c);
    session->pause(30);
    // Read while the binding lasts, as the receiving program would.
    for (xcb_keysym_t sym : client.pressed_keysyms()) received.push_back(sym);
  }
  EXPECT_EQ(received, expected);
}

TEST_F(X11InputTest, KeyboardIsLeftAsItWasFound) {
  int per = 0;
  const std::vector<xcb_keysym_t> before = client.key_map(&per);
  ASSERT_TRUE(client.keys_down().empty());
  // Counted before the session can bind anything. With 10 spare codes the loop types 13
  // characters, U+4E00 to U+4E0C, so they can't all keep a spare code of their own.
  const int spare = client.spare_codes();
  {
    auto session = connect();
    // More distinct characters than spare key codes: bindings are reused.
    for (int i = 0; i < spare + 3; ++i) session->type_character(static_cast<char32_t>(0x4e00 + i));
    session->key(platform::Key::Alt, true);  // left down by a job that ended early
    // Shows that the session did alter the map; without this the comparison after the block could
    // pass with nothing to restore.
    EXPECT_NE(client.key_map(&per), before);
  }
  // The block has ended, and destroying the session is what restores the map and releases Alt.
  EXPECT_EQ(client.key_map(&per), before);
  EXPECT_TRUE(client.keys_down().empty());
}

TEST_F(X11InputTest, CapsLockIsOffWhileTypingAndOnAgainAfter) {
  client.lock_caps(true);
  ASSERT_TRUE(client.caps_locked());
  {
    auto session = connect();
    session->type_character(U'a');
    // Checked while the session is alive, since its end turns the lock on again.
    EXPECT_FALSE(client.caps_locked());
  }
  EXPECT_TRUE(client.caps_locked());
  // The lock lives in the server shared by the suite, so it would otherwise reach the next tests.
  // It also sets up the second half, which starts with the lock off.
  client.lock_caps(false);

  // Off before, off after.
  { connect()->type_character(U'a'); }
  EXPECT_FALSE(client.caps_locked());
}

TEST_F(X11InputTest, HeldModifiersAreReleased) {
  client.press(client.code_of(0xffe3));  // Control_L
  client.press(client.code_of(0xffe2));  // Shift_R
  client.press(client.code_of(0xffe9));  // Alt_L
  // Makes sure that all three keys were found and are held; a key missing from the map would leave
  // fewer down.
  ASSERT_EQ(client.keys_down().size(), 3u);
  auto session = connect();
  EXPECT_TRUE(session->release_modifiers());
  EXPECT_TRUE(client.keys_down().empty());
  // The result tells whether anything had to be released, so a second call with no key held
  // answers false.
  EXPECT_FALSE(session->release_modifiers());
}

// Not a fixture test, as it needs no running server and its point is a failing connection.
TEST(X11InputUnavailable, WithoutAnXServerTheErrorSaysWhy) {
  // Puts DISPLAY and the other variables back at the end, so tests that run later still find their
  // server.
  testing::ScopedEnv env;
  platform::X11Input input;
  struct Case {
    const char* display;
    const char* wayland;
    const char* expected;
  };
  // Each row gives the two variables, null meaning unset, and a word the message must contain. The
  // last row shows that Wayland is named even when DISPLAY is set too.
  const Case cases[] = {
      {nullptr, "wayland-0", "Wayland"},
      {nullptr, nullptr, "DISPLAY"},
      {":999", nullptr, ":999"},
      {":999", "wayland-0", "Wayland"},
  };
  for (const Case& c : cases) {
    if (c.display) env.set("DISPLAY", c.display);
    else env.unset("DISPLAY");
    if (c.wayland) env.set("WAYLAND_DISPLAY", c.wayland);
    else env.unset("WAYLAND_DISPLAY");
    // Cleared so that the session type of the machine running the test can't influence the
    // message.
    env.unset("XDG_SESSION_TYPE");
    try {
      input.connect();
      // Reached only if connect returns. An exception of another type isn't caught here and fails
      // the test as well.
      ADD_FAILURE() << "connected to " << (c.display ? c.display : "nothing");
    } catch (const platform::InputUnavailable& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace tessary
