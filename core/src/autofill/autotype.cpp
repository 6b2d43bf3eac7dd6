#include "autofill/autotype.h"

#include <glib.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <string_view>
#include <thread>

#include "autofill/bridge_state.h"
#include "autofill/browser_windows.h"
#include "autofill/clock.h"
#include "lib/system_commands.h"
#include "store/file_io.h"

namespace tessary::autofill {

namespace {

using platform::InputSession;
using platform::Key;

constexpr std::string_view kLaunchPrefix = "launch_", kSwitchPrefix = "switch_";
constexpr const char* kDefaultSequence = "switch_full";

constexpr std::uint64_t kMinDelayMs = 200, kMaxDelayMs = 12000;
constexpr std::uint64_t kLaunchDelayMs = 2600, kSwitchDelayMs = 480;
constexpr std::uint64_t kSuppressionExtraMs = 6000, kSuppressionFloorMs = 8000, kSuppressionDefaultMs = 14000;

// Pauses that let slow pages, input methods and script-driven forms keep up.
constexpr unsigned kAfterCharacterMs = 10;
constexpr unsigned kAfterModifierReleaseMs = 15;
constexpr unsigned kBeforeTabMs = 220, kTabHoldMs = 50, kAfterTabMs = 280;
constexpr unsigned kBeforeEnterMs = 180, kEnterHoldMs = 35;
constexpr unsigned kAltTabSteps[] = {30, 35, 30};

constexpr const char* kSchemeError = "仅支持 http/https 协议的网址跳转与自动填充";
constexpr const char* kNoInputError = "此程序不能模拟键盘输入，无法自动键入";
constexpr const char* kNoReachableBrowserError =
    "当前是 Wayland 桌面，只能向 X11 (XWayland) 窗口模拟键盘输入，未找到这样的浏览器窗口，无法自动键入。"
    "请安装并启用砚舟浏览器扩展，由扩展自动填充登录信息";

bool is_http_address(const std::string& url) {
  const std::string head = store::ascii_lower(std::string_view(url).substr(0, 8));
  return head.starts_with("http://") || head.starts_with("https://");
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// One job types at a time: two jobs' keystrokes interleaved would garble both
// credentials, and each session borrows key codes from the same key map.
std::mutex& typing_mutex() {
  static std::mutex mutex;
  return mutex;
}

void release_modifier_keys(InputSession& session) {
  if (session.release_modifiers()) session.pause(kAfterModifierReleaseMs);
}

void wipe(std::string& text) {
  OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

void wipe(std::u32string& text) {
  OPENSSL_cleanse(text.data(), text.size() * sizeof(char32_t));
  text.clear();
}

// Appends the characters a text is typed as; out has room for them (a growing
// buffer would leave copies behind). Line breaks are dropped: they would submit
// a form half typed.
void append_characters(const std::string& text, std::u32string& out) {
  const char* at = text.data();
  const char* end = text.data() + text.size();
  while (at < end) {
    const gunichar c = g_utf8_get_char_validated(at, end - at);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {  // not UTF-8: skip the byte
      ++at;
      continue;
    }
    at = g_utf8_next_char(at);
    if (c != '\n' && c != '\r') out.push_back(static_cast<char32_t>(c));
  }
}

void type_text(InputSession& session, const std::string& text) {
  std::u32string characters;
  characters.reserve(text.size());
  append_characters(text, characters);
  for (char32_t c : characters) {
    session.type_character(c);
    session.pause(kAfterCharacterMs);
  }
  wipe(characters);
}

void tap(InputSession& session, Key key, unsigned hold_ms) {
  session.key(key, true);
  session.pause(hold_ms);
  session.key(key, false);
}

void submit(InputSession& session) {
  session.pause(kBeforeEnterMs);
  tap(session, Key::Enter, kEnterHoldMs);
}

// Returns the foreground to the window that was active before this program's.
void alt_tab(InputSession& session) {
  session.key(Key::Alt, true);
  session.pause(kAltTabSteps[0]);
  session.key(Key::Tab, true);
  session.pause(kAltTabSteps[1]);
  session.key(Key::Tab, false);
  session.pause(kAltTabSteps[2]);
  session.key(Key::Alt, false);
}

struct TypedFields {
  bool username = false, password = false;
};

// What the sequence types of the two values.
TypedFields typed_fields(const AutoTypeJob& job) {
  const std::string& sequence = job.sequence;
  const bool has_user = !job.username.empty(), has_password = !job.password.empty();
  if (sequence == "launch_full" || sequence == "switch_full") return {has_user, has_password};
  if (sequence == "launch_user_next" || sequence == "switch_user_next") return {has_user, false};
  if (sequence == "switch_pass_submit") return {false, has_password};
  return {};
}

void type_sequence(InputSession& session, const AutoTypeJob& job) {
  const TypedFields fields = typed_fields(job);
  if (fields.username) {
    type_text(session, job.username);
    if (fields.password) {
      session.pause(kBeforeTabMs);
      release_modifier_keys(session);
      tap(session, Key::Tab, kTabHoldMs);
      session.pause(kAfterTabMs);
      type_text(session, job.password);
    }
  } else if (fields.password) {
    type_text(session, job.password);
  }
  if (fields.username || fields.password) submit(session);
}

}  // namespace

AutoTypeJob::~AutoTypeJob() {
  wipe(username);
  wipe(password);
}

FocusResult focus_browser_window(InputSession& session) {
  const std::optional<platform::DesktopWindow> target = choose_target_window(session.windows());
  if (target && session.activate(*target)) return FocusResult::Activated;
  // Alt+Tab from here reaches only windows of this session's kind; on a Wayland
  // desktop that is not where the user came from.
  if (!session.reaches_every_window()) return FocusResult::Unreachable;
  alt_tab(session);
  return FocusResult::AltTab;
}

FocusResult focus_browser_window(platform::InputSystem& input) {
  try {
    const std::unique_ptr<InputSession> session = input.connect();
    return focus_browser_window(*session);
  } catch (const platform::InputUnavailable&) {
    return FocusResult::Unreachable;
  }
}

void run_auto_type(AutoTypeJob& job) {
  InputSession& session = *job.session;
  if (job.sequence.starts_with(kSwitchPrefix) && !job.focused) focus_browser_window(session);
  std::lock_guard typing(typing_mutex());
  // Readied before the wait, so the target program knows them well before they come.
  const TypedFields fields = typed_fields(job);
  std::u32string characters;
  characters.reserve(job.username.size() + job.password.size());
  if (fields.username) append_characters(job.username, characters);
  if (fields.password) append_characters(job.password, characters);
  if (!characters.empty()) session.prepare_characters(characters);
  wipe(characters);
  session.pause(static_cast<unsigned>(job.delay_ms));
  release_modifier_keys(session);
  type_sequence(session, job);
  job.session.reset();  // the keyboard is as it was before the next job types
}

std::uint64_t effective_delay_ms(const std::string& sequence, std::optional<std::uint64_t> delay_ms) {
  if (delay_ms) return std::clamp(*delay_ms, kMinDelayMs, kMaxDelayMs);
  return sequence.starts_with(kLaunchPrefix) ? kLaunchDelayMs : kSwitchDelayMs;
}

std::uint64_t suppression_allowance_ms(std::optional<std::uint64_t> delay_ms) {
  if (!delay_ms) return kSuppressionDefaultMs;
  return std::max(saturating_add(*delay_ms, kSuppressionExtraMs), kSuppressionFloorMs);
}

Json cmd_autotype_credentials(const Args& args, HostContext& host) {
  auto job = std::make_unique<AutoTypeJob>();
  job->sequence = args.optional_text("sequence").value_or(kDefaultSequence);
  job->username = args.optional_text("username").value_or("");
  job->password = args.optional_text("password").value_or("");
  const std::string url = store::trim(args.optional_text("url").value_or(""));
  const std::optional<std::uint64_t> delay = args.optional_integer("delayMs");
  const bool skip_open = args.optional_bool("skipOpen").value_or(false);
  const bool launch = job->sequence.starts_with(kLaunchPrefix);
  const bool opens = launch && !skip_open;

  if (opens && !is_http_address(url)) throw CommandError(kSchemeError);
  raise_floating_suppression(saturating_add(now_ms(), suppression_allowance_ms(delay)));
  job->delay_ms = effective_delay_ms(job->sequence, delay);

  const bool has_text = !job->username.empty() || !job->password.empty();
  // Checked before the address opens: with nothing to type into, the caller
  // should learn why instead of seeing the site open and nothing more.
  if (has_text) {
    if (!host.input) throw CommandError(kNoInputError);
    try {
      job->session = host.input->connect();
    } catch (const platform::InputUnavailable& e) {
      throw CommandError(e.what());
    }
    // A freshly opened browser on a Wayland desktop is a window keystrokes
    // from here cannot reach.
    if (launch && !job->session->reaches_every_window()) throw CommandError(platform::kWaylandInputText);
  }
  if (opens) open_external_address(host.desktop, url);
  if (!has_text) return nullptr;

  if (job->sequence.starts_with(kSwitchPrefix)) {
    if (focus_browser_window(*job->session) == FocusResult::Unreachable)
      throw CommandError(kNoReachableBrowserError);
    job->focused = true;
  }
  std::thread([job = std::move(job)] {
    try {
      run_auto_type(*job);
    } catch (const std::exception&) {
      // Nothing to report to: the command has long returned.
    }
  }).detach();
  return nullptr;
}

}  // namespace tessary::autofill
