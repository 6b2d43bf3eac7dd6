#pragma once
// Keyboard input synthesis and window activation, for typing credentials into
// another program's window. One session is one connection to the window system,
// used by one thread at a time; it undoes whatever it changed in the keyboard
// set-up when it is destroyed.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessary::platform {

// A top-level application window as the window manager lists it.
struct DesktopWindow {
  std::uint64_t id = 0;
  std::string title;
  std::string wm_instance, wm_class;  // the two halves of WM_CLASS
  std::string role;                   // WM_WINDOW_ROLE ("browser" for browser windows)
  std::string program;                // executable file name, lower-case; empty when unknown
  std::int64_t pid = 0;               // 0 when unknown
  bool minimized = false;
  bool transient = false;             // a dialog owned by another window
  bool auxiliary = false;             // not a normal window: dock, desktop, toolbar, splash …
};

// The real keys auto-type presses besides the characters it types.
enum class Key { Tab, Enter, Alt };

// Why no session can be opened; what() is the text shown to the user.
struct InputUnavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A Wayland desktop lets no program type into another program's windows; the
// browser extension fills forms there instead.
inline constexpr const char* kWaylandInputText =
    "当前是 Wayland 桌面，系统不允许程序向其他窗口模拟键盘输入，无法自动键入。"
    "请安装并启用砚舟浏览器扩展，由扩展自动填充登录信息";

class InputSession {
 public:
  virtual ~InputSession() = default;
  // Other programs' top-level windows, topmost first.
  virtual std::vector<DesktopWindow> windows() = 0;
  // Restores the window when minimised and asks for it to become the active
  // window; true once it is.
  virtual bool activate(const DesktopWindow& window) = 0;
  // The active window's id, 0 when none.
  virtual std::uint64_t active_window() = 0;
  // False when other programs' windows may be beyond reach, as native Wayland
  // windows are for an X11 client of a Wayland compositor.
  virtual bool reaches_every_window() = 0;
  // Key-up for every Ctrl, Shift and Alt key held down; true when any was sent.
  virtual bool release_modifiers() = 0;
  virtual void key(Key key, bool down) = 0;
  // Readies the characters for typing. The receiving program may need a moment
  // to learn how they will arrive, so this comes well before the first of them.
  virtual void prepare_characters(const std::u32string& characters) = 0;
  // Types one character as itself, whatever keyboard layout is active.
  virtual void type_character(char32_t character) = 0;
  virtual void pause(unsigned milliseconds) = 0;
};

class InputSystem {
 public:
  virtual ~InputSystem() = default;
  // Throws InputUnavailable.
  virtual std::unique_ptr<InputSession> connect() = 0;
};

}  // namespace tessary::platform
