#include "platform/linux/x11_input.h"

#include <glib.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_icccm.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <string_view>
#include <thread>
#include <utility>

#include "store/file_io.h"

// The XKB header names a structure member "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace tessary::platform {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr xcb_keysym_t kNoSymbol = 0;
constexpr xcb_keysym_t kTabSym = 0xff09, kReturnSym = 0xff0d, kAltSym = 0xffe9;
// Control_L/R, Shift_L/R, Alt_L/R, Meta_L/R and AltGr (ISO_Level3_Shift).
constexpr std::array<xcb_keysym_t, 9> kModifierSyms = {0xffe3, 0xffe4, 0xffe1, 0xffe2, 0xffe9,
                                                       0xffea, 0xffe7, 0xffe8, 0xfe03};
// A window of this WM_STATE is iconified.
constexpr std::uint32_t kIconicState = 3;

// The window manager acts on an activation request asynchronously, and late on
// a busy machine; a granted request ends the wait at once.
constexpr auto kActivationWait = 1500ms;
constexpr auto kFocusWait = 500ms;
constexpr auto kPollStep = 10ms;
// A program translates a key event with the key map it fetched when it last
// handled a mapping change, and a busy program handles events late: a binding is
// never changed while in use, and outlives its last keystroke by this much
// (spent by the typing thread, not the user) before it is removed.
constexpr auto kBindingSettle = 1000ms;
// A new binding is first used this long after it was made, so that programs have
// fetched the changed map; preparing the characters before the typing delay
// makes this wait moot.
constexpr auto kLearnTime = 300ms;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

bool wayland_session() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return (wayland && *wayland) || (type && std::string_view(type) == "wayland");
}

// The keysym that stands for the character itself; NoSymbol for control
// characters no keysym carries.
xcb_keysym_t keysym_for(char32_t c) {
  if (c == U'\t') return kTabSym;
  if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return c;
  if (c >= 0x100 && c <= 0x10ffff) return 0x01000000 | c;
  return kNoSymbol;
}

std::string host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// Executable file name of a local process, lower-case; empty when unknown.
std::string program_of(std::int64_t pid) {
  if (pid <= 0) return {};
  const std::string proc = "/proc/" + std::to_string(pid);
  std::array<char, 4096> target{};
  const ssize_t length = ::readlink((proc + "/exe").c_str(), target.data(), target.size() - 1);
  std::string path;
  if (length > 0) {
    path.assign(target.data(), static_cast<std::size_t>(length));
    if (const std::string deleted = " (deleted)"; path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  } else {
    std::ifstream comm(proc + "/comm");  // readable even where exe is not
    std::getline(comm, path);
  }
  const auto slash = path.find_last_of('/');
  return store::ascii_lower(slash == std::string::npos ? path : path.substr(slash + 1));
}

// UTF-8 text of a property holding Latin-1 (STRING) or UTF-8.
std::string text_of(const char* bytes, std::size_t length, bool utf8) {
  std::string text;
  if (utf8) {
    text.assign(bytes, length);
  } else if (gchar* converted = g_convert(bytes, static_cast<gssize>(length), "UTF-8", "ISO-8859-1", nullptr,
                                          nullptr, nullptr)) {
    text = converted;
    g_free(converted);
  }
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    text = valid;
    g_free(valid);
  }
  return text;
}

xcb_atom_t intern(xcb_connection_t* c, std::string_view name) {
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

class X11Session final : public InputSession {
 public:
  X11Session(xcb_connection_t* connection, int screen_number)
      : conn_(connection), screen_number_(screen_number), host_(host_name()) {
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    min_keycode_ = setup->min_keycode;
    max_keycode_ = setup->max_keycode;
    xcb_ewmh_init_atoms_replies(&ewmh_, xcb_ewmh_init_atoms(conn_, &ewmh_), nullptr);
    wm_state_ = intern(conn_, "WM_STATE");
    wm_window_role_ = intern(conn_, "WM_WINDOW_ROLE");
    load_key_map();
  }

  ~X11Session() override {
    for (int code = 0; code < static_cast<int>(held_.size()); ++code) {
      if (held_[static_cast<std::size_t>(code)]) fake(XCB_KEY_RELEASE, static_cast<xcb_keycode_t>(code));
    }
    if (!bindings_.empty()) {
      std::this_thread::sleep_until(last_bound_key_ + kBindingSettle);
      for (const Binding& binding : bindings_) {
        xcb_change_keyboard_mapping(conn_, 1, binding.code, static_cast<std::uint8_t>(per_keycode_),
                                    syms_of(binding.code));
      }
    }
    if (caps_lock_suspended_) lock_caps(true);
    // A round trip: the server has carried out everything above before this returns.
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    xcb_ewmh_connection_wipe(&ewmh_);
    xcb_disconnect(conn_);
  }

  X11Session(const X11Session&) = delete;
  X11Session& operator=(const X11Session&) = delete;

  std::vector<DesktopWindow> windows() override {
    // The stacking list runs bottom to top; the plain list in mapping order, where
    // the newest window is the better guess for the topmost. Both are read backwards.
    xcb_ewmh_get_windows_reply_t list{};
    const bool listed =
        xcb_ewmh_get_client_list_stacking_reply(&ewmh_, xcb_ewmh_get_client_list_stacking(&ewmh_, screen_number_),
                                                &list, nullptr) ||
        xcb_ewmh_get_client_list_reply(&ewmh_, xcb_ewmh_get_client_list(&ewmh_, screen_number_), &list, nullptr);
    std::vector<xcb_window_t> ids;
    if (listed) {
      ids.assign(list.windows, list.windows + list.windows_len);
      xcb_ewmh_get_windows_reply_wipe(&list);
    }
    std::reverse(ids.begin(), ids.end());

    std::vector<DesktopWindow> windows;
    windows.reserve(ids.size());
    for (xcb_window_t id : ids) {
      DesktopWindow window = describe(id);
      if (window.pid != own_pid_) windows.push_back(std::move(window));
    }
    return windows;
  }

  bool activate(const DesktopWindow& window) override {
    const auto id = static_cast<xcb_window_t>(window.id);
    // Source "pager": a request on the user's behalf, which focus-stealing
    // prevention lets through; the window manager also restores a minimised window.
    xcb_ewmh_request_change_active_window(&ewmh_, screen_number_, id, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
                                          XCB_CURRENT_TIME, static_cast<xcb_window_t>(active_window()));
    if (wait_until_active(id, kActivationWait)) return true;
    // A window manager that ignored the request, or is late with it: raise and
    // focus directly. The keyboard then goes to the window even before the
    // manager calls it active.
    xcb_map_window(conn_, id);
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(conn_, id, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_PARENT, id, XCB_CURRENT_TIME);
    return wait_until_active(id, kFocusWait);
  }

  std::uint64_t active_window() override {
    xcb_window_t active = XCB_NONE;
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(conn_, xcb_ewmh_get_active_window(&ewmh_, screen_number_), nullptr));
    if (reply && xcb_ewmh_get_active_window_from_reply(&active, reply.get())) return active;
    // No window manager keeps the property: the focus window stands in.
    Reply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    return focus && focus->focus > XCB_INPUT_FOCUS_POINTER_ROOT ? focus->focus : 0;
  }

  bool reaches_every_window() override { return !wayland_session(); }

  bool release_modifiers() override {
    std::vector<xcb_keycode_t> down = held_modifier_codes();
    if (down.empty()) return false;
    for (xcb_keycode_t code : down) fake(XCB_KEY_RELEASE, code);
    held_.reset();
    // A key held on the physical keyboard ignores a release from the XTEST
    // device, which never pressed it; a press of its own makes the release count.
    for (xcb_keycode_t code : held_modifier_codes()) {
      fake(XCB_KEY_PRESS, code);
      fake(XCB_KEY_RELEASE, code);
    }
    xcb_flush(conn_);
    return true;
  }

  void key(Key key, bool down) override {
    const xcb_keysym_t sym = key == Key::Tab ? kTabSym : key == Key::Enter ? kReturnSym : kAltSym;
    const xcb_keycode_t code = code_for_key(sym);
    if (code == 0) return;
    fake(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code);
    held_[code] = down;
    xcb_flush(conn_);
  }

  void prepare_characters(const std::u32string& characters) override {
    for (char32_t c : characters) {
      if (const xcb_keysym_t sym = keysym_for(c); sym != kNoSymbol) bind(sym);
    }
    xcb_flush(conn_);
  }

  void type_character(char32_t character) override {
    const xcb_keysym_t sym = keysym_for(character);
    if (sym == kNoSymbol) return;
    suspend_caps_lock();
    Binding* binding = bind(sym);
    if (!binding) return;
    std::this_thread::sleep_until(binding->bound_at + kLearnTime);
    fake(XCB_KEY_PRESS, binding->code);
    fake(XCB_KEY_RELEASE, binding->code);
    xcb_flush(conn_);
    binding->last_used = last_bound_key_ = Clock::now();
  }

  void pause(unsigned milliseconds) override {
    xcb_flush(conn_);
    drain_events();
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }

 private:
  struct Binding {
    xcb_keycode_t code;
    xcb_keysym_t sym;
    Clock::time_point bound_at, last_used;
  };

  int key_count() const { return max_keycode_ - min_keycode_ + 1; }

  const xcb_keysym_t* syms_of(xcb_keycode_t code) const {
    return keymap_.data() + static_cast<std::size_t>(code - min_keycode_) * per_keycode_;
  }

  void load_key_map() {
    Reply<xcb_get_keyboard_mapping_reply_t> map(xcb_get_keyboard_mapping_reply(
        conn_, xcb_get_keyboard_mapping(conn_, min_keycode_, static_cast<std::uint8_t>(key_count())), nullptr));
    if (!map) return;
    per_keycode_ = map->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
    keymap_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(map.get()));

    std::vector<bool> modifier(256, false);
    Reply<xcb_get_modifier_mapping_reply_t> mods(
        xcb_get_modifier_mapping_reply(conn_, xcb_get_modifier_mapping(conn_), nullptr));
    if (mods) {
      const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mods.get());
      for (int i = 0; i < xcb_get_modifier_mapping_keycodes_length(mods.get()); ++i) modifier[codes[i]] = true;
    }
    // Free codes first, then codes lent by keys no typing needs; each from the
    // top, as the low codes are the ones real keyboards send most.
    std::vector<xcb_keycode_t> lent;
    free_codes_.clear();
    for (int code = max_keycode_; code >= min_keycode_; --code) {
      if (modifier[code]) continue;
      const xcb_keysym_t* here = syms_of(static_cast<xcb_keycode_t>(code));
      const auto has = [&](xcb_keysym_t sym) { return std::find(here, here + per_keycode_, sym) != here + per_keycode_; };
      if (std::all_of(here, here + per_keycode_, [](xcb_keysym_t s) { return s == kNoSymbol; }))
        free_codes_.push_back(static_cast<xcb_keycode_t>(code));
      else if (!has(kTabSym) && !has(kReturnSym) && std::none_of(kModifierSyms.begin(), kModifierSyms.end(), has))
        lent.push_back(static_cast<xcb_keycode_t>(code));
    }
    free_codes_.insert(free_codes_.end(), lent.begin(), lent.end());
    std::reverse(free_codes_.begin(), free_codes_.end());  // taken from the back
  }

  // The key code carrying the keysym in the current map, preferring its first level.
  xcb_keycode_t find_code(xcb_keysym_t sym) const {
    if (per_keycode_ == 0) return 0;
    for (int column = 0; column < per_keycode_; ++column) {
      for (int code = min_keycode_; code <= max_keycode_; ++code) {
        if (syms_of(static_cast<xcb_keycode_t>(code))[column] == sym) return static_cast<xcb_keycode_t>(code);
      }
    }
    return 0;
  }

  xcb_keycode_t code_for_key(xcb_keysym_t sym) {
    if (const xcb_keycode_t code = find_code(sym)) return code;
    const Binding* binding = bind(sym);
    if (!binding) return 0;
    std::this_thread::sleep_until(binding->bound_at + kLearnTime);
    return binding->code;
  }

  std::vector<xcb_keycode_t> held_modifier_codes() {
    std::vector<xcb_keycode_t> held;
    Reply<xcb_query_keymap_reply_t> keys(xcb_query_keymap_reply(conn_, xcb_query_keymap(conn_), nullptr));
    if (!keys || per_keycode_ == 0) return held;
    for (int code = min_keycode_; code <= max_keycode_; ++code) {
      if (!(keys->keys[code / 8] & (1u << (code % 8)))) continue;
      const xcb_keysym_t* syms = syms_of(static_cast<xcb_keycode_t>(code));
      const bool is_modifier = std::any_of(syms, syms + per_keycode_, [](xcb_keysym_t s) {
        return std::find(kModifierSyms.begin(), kModifierSyms.end(), s) != kModifierSyms.end();
      });
      if (is_modifier) held.push_back(static_cast<xcb_keycode_t>(code));
    }
    return held;
  }

  // Same keysym on both levels of one group: Shift, Caps Lock and the active
  // group all leave it unchanged.
  void bind_code(xcb_keycode_t code, xcb_keysym_t sym) {
    const std::array<xcb_keysym_t, 2> syms = {sym, sym};
    xcb_change_keyboard_mapping(conn_, 1, code, 2, syms.data());
  }

  // The binding of a key code to the keysym, made when missing; it lasts for the
  // rest of the session. Nothing when the map has no code to spare.
  Binding* bind(xcb_keysym_t sym) {
    // The first binding reads the map afresh: it is restored from this reading.
    if (bindings_.empty()) load_key_map();
    for (Binding& binding : bindings_) {
      if (binding.sym == sym) return &binding;
    }
    const auto now = Clock::now();
    if (!free_codes_.empty()) {
      const xcb_keycode_t code = free_codes_.back();
      free_codes_.pop_back();
      bind_code(code, sym);
      return &bindings_.emplace_back(Binding{code, sym, now, now});
    }
    if (bindings_.empty()) return nullptr;
    // More distinct characters than codes: rebind the least recently used once
    // the receiving program has surely handled its last keystroke.
    auto oldest = std::min_element(bindings_.begin(), bindings_.end(),
                                   [](const Binding& a, const Binding& b) { return a.last_used < b.last_used; });
    xcb_flush(conn_);
    std::this_thread::sleep_until(oldest->last_used + kBindingSettle);
    bind_code(oldest->code, sym);
    oldest->sym = sym;
    oldest->bound_at = oldest->last_used = Clock::now();
    return &*oldest;
  }

  void lock_caps(bool on) {
    xcb_xkb_latch_lock_state(conn_, XCB_XKB_ID_USE_CORE_KBD, XCB_MOD_MASK_LOCK, on ? XCB_MOD_MASK_LOCK : 0, 0, 0, 0,
                             0, 0);
  }

  // Caps Lock would turn a typed letter into its capital in the receiving
  // program: it is off while the session types and on again afterwards.
  void suspend_caps_lock() {
    if (std::exchange(caps_lock_checked_, true)) return;
    const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(conn_, &xcb_xkb_id);
    if (!xkb || !xkb->present) return;
    Reply<xcb_xkb_use_extension_reply_t> use(
        xcb_xkb_use_extension_reply(conn_, xcb_xkb_use_extension(conn_, 1, 0), nullptr));
    if (!use || !use->supported) return;
    Reply<xcb_xkb_get_state_reply_t> state(
        xcb_xkb_get_state_reply(conn_, xcb_xkb_get_state(conn_, XCB_XKB_ID_USE_CORE_KBD), nullptr));
    if (!state || !(state->lockedMods & XCB_MOD_MASK_LOCK)) return;
    lock_caps(false);
    caps_lock_suspended_ = true;
  }

  void fake(std::uint8_t type, xcb_keycode_t code) {
    xcb_test_fake_input(conn_, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, XCB_NONE);
  }

  // Whether the keyboard's focus is the window or inside it.
  bool has_input_focus(xcb_window_t id) {
    Reply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    if (!focus) return false;
    xcb_window_t at = focus->focus;
    while (at > XCB_INPUT_FOCUS_POINTER_ROOT) {
      if (at == id) return true;
      Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, at), nullptr));
      if (!tree || tree->parent == tree->root) return false;
      at = tree->parent;
    }
    return false;
  }

  // Until the window manager calls the window active or the keyboard's focus is
  // in it: either way keystrokes reach it.
  bool wait_until_active(xcb_window_t id, Clock::duration limit) {
    xcb_flush(conn_);
    const auto deadline = Clock::now() + limit;
    while (true) {
      if (active_window() == id || has_input_focus(id)) return true;
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(kPollStep);
    }
  }

  // Errors of requests whose windows vanished meanwhile arrive as events; no
  // other events are selected.
  void drain_events() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) std::free(event);
  }

  std::string text_property(xcb_window_t id, xcb_atom_t property) {
    xcb_icccm_get_text_property_reply_t prop{};
    if (!xcb_icccm_get_text_property_reply(conn_, xcb_icccm_get_text_property(conn_, id, property), &prop, nullptr))
      return {};
    std::string text = text_of(prop.name, prop.name_len, prop.encoding == ewmh_.UTF8_STRING);
    xcb_icccm_get_text_property_reply_wipe(&prop);
    return text;
  }

  DesktopWindow describe(xcb_window_t id) {
    DesktopWindow window;
    window.id = id;

    xcb_ewmh_get_utf8_strings_reply_t name{};
    if (xcb_ewmh_get_wm_name_reply(&ewmh_, xcb_ewmh_get_wm_name(&ewmh_, id), &name, nullptr)) {
      window.title = text_of(name.strings, name.strings_len, true);
      xcb_ewmh_get_utf8_strings_reply_wipe(&name);
    }
    if (window.title.empty()) window.title = text_property(id, XCB_ATOM_WM_NAME);

    xcb_icccm_get_wm_class_reply_t wm_class{};
    if (xcb_icccm_get_wm_class_reply(conn_, xcb_icccm_get_wm_class(conn_, id), &wm_class, nullptr)) {
      window.wm_instance = wm_class.instance_name ? wm_class.instance_name : "";
      window.wm_class = wm_class.class_name ? wm_class.class_name : "";
      xcb_icccm_get_wm_class_reply_wipe(&wm_class);
    }
    if (wm_window_role_ != XCB_ATOM_NONE) window.role = text_property(id, wm_window_role_);

    std::uint32_t pid = 0;
    if (xcb_ewmh_get_wm_pid_reply(&ewmh_, xcb_ewmh_get_wm_pid(&ewmh_, id), &pid, nullptr)) {
      // A process id means something here only for a client on this machine.
      const std::string machine = text_property(id, XCB_ATOM_WM_CLIENT_MACHINE);
      if (machine.empty() || machine == host_) {
        window.pid = pid;
        window.program = program_of(pid);
      }
    }

    xcb_ewmh_get_atoms_reply_t states{};
    if (xcb_ewmh_get_wm_state_reply(&ewmh_, xcb_ewmh_get_wm_state(&ewmh_, id), &states, nullptr)) {
      for (std::uint32_t i = 0; i < states.atoms_len; ++i) {
        if (states.atoms[i] == ewmh_._NET_WM_STATE_HIDDEN) window.minimized = true;
        if (states.atoms[i] == ewmh_._NET_WM_STATE_SKIP_TASKBAR) window.auxiliary = true;
      }
      xcb_ewmh_get_atoms_reply_wipe(&states);
    }
    if (wm_state_ != XCB_ATOM_NONE) {
      Reply<xcb_get_property_reply_t> state(
          xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, id, wm_state_, wm_state_, 0, 2), nullptr));
      if (state && state->format == 32 && xcb_get_property_value_length(state.get()) >= 4 &&
          *static_cast<const std::uint32_t*>(xcb_get_property_value(state.get())) == kIconicState)
        window.minimized = true;
    }

    xcb_ewmh_get_atoms_reply_t types{};
    if (xcb_ewmh_get_wm_window_type_reply(&ewmh_, xcb_ewmh_get_wm_window_type(&ewmh_, id), &types, nullptr)) {
      // The first type this system knows decides; normal windows and dialogs count.
      const std::array<xcb_atom_t, 2> application = {ewmh_._NET_WM_WINDOW_TYPE_NORMAL,
                                                     ewmh_._NET_WM_WINDOW_TYPE_DIALOG};
      if (types.atoms_len > 0 &&
          std::find(application.begin(), application.end(), types.atoms[0]) == application.end())
        window.auxiliary = true;
      xcb_ewmh_get_atoms_reply_wipe(&types);
    }

    xcb_window_t owner = XCB_NONE;
    if (xcb_icccm_get_wm_transient_for_reply(conn_, xcb_icccm_get_wm_transient_for(conn_, id), &owner, nullptr))
      window.transient = owner != XCB_NONE;
    return window;
  }

  xcb_connection_t* conn_;
  int screen_number_;
  std::string host_;
  const std::int64_t own_pid_ = ::getpid();
  xcb_ewmh_connection_t ewmh_{};
  xcb_atom_t wm_state_ = XCB_ATOM_NONE, wm_window_role_ = XCB_ATOM_NONE;
  xcb_keycode_t min_keycode_ = 8, max_keycode_ = 255;
  int per_keycode_ = 0;
  std::vector<xcb_keysym_t> keymap_;
  std::vector<xcb_keycode_t> free_codes_;  // for bindings, next at the back
  std::deque<Binding> bindings_;  // a deque: handed-out bindings stay where they are
  std::bitset<256> held_;  // real keys pressed and not yet released
  Clock::time_point last_bound_key_{};
  bool caps_lock_checked_ = false, caps_lock_suspended_ = false;
};

}  // namespace

std::unique_ptr<InputSession> X11Input::connect() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    if (wayland_session()) throw InputUnavailable(kWaylandInputText);
    throw InputUnavailable("未连接到图形桌面（未设置 DISPLAY），无法自动键入");
  }
  int screen_number = 0;
  xcb_connection_t* connection = xcb_connect(display, &screen_number);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    if (wayland_session()) throw InputUnavailable(kWaylandInputText);
    throw InputUnavailable(std::string("无法连接到 X11 显示服务 ") + display + "，无法自动键入");
  }
  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(connection, &xcb_test_id);
  if (!xtest || !xtest->present) {
    xcb_disconnect(connection);
    throw InputUnavailable("X11 显示服务未启用 XTEST 扩展，无法模拟键盘输入");
  }
  return std::make_unique<X11Session>(connection, screen_number);
}

}  // namespace tessary::platform
