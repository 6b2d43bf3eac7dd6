/*
 * Picks the window auto-type should bring forward from a topmost-first list. Each window first
 * passes the eligibility test, then is classed as a browser by program name, by window class, or
 * by role and title together. One pass remembers the first window of each rank, and the best rank
 * found wins. The name lists are lower case and matched whole, so a new entry must be lower case
 * too.
 */
#include "autofill/browser_windows.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "store/file_io.h"

namespace tessary::autofill {

namespace {

using platform::DesktopWindow;

// The host's own window title starts with this, in every version.
constexpr std::string_view kOwnTitleMark = "Tessary 砚舟密码本";

// Executable names of the browsers users run on Linux.
constexpr std::array<std::string_view, 31> kBrowserPrograms = {
    "chromium", "chromium-browser", "chrome", "google-chrome", "google-chrome-stable", "google-chrome-beta",
    "google-chrome-unstable", "msedge", "microsoft-edge", "brave", "brave-browser", "firefox", "firefox-esr",
    "firefox-bin", "opera", "vivaldi", "vivaldi-bin", "librewolf", "waterfox", "floorp", "zen", "zen-bin",
    "thorium", "yandex_browser", "yandex-browser", "epiphany", "falkon", "konqueror", "midori", "seamonkey",
    "palemoon"};

// WM_CLASS names (either half) of the same browsers, for windows whose process
// cannot be read (sandboxed packages, other machines).
constexpr std::array<std::string_view, 26> kBrowserClasses = {
    "chromium", "chromium-browser", "google-chrome", "google-chrome-beta", "google-chrome-unstable",
    "microsoft-edge", "microsoft-edge-beta", "microsoft-edge-dev", "brave-browser", "firefox", "firefox-esr",
    "librewolf", "waterfox", "floorp", "zen", "zen-alpha", "opera", "vivaldi-stable", "vivaldi-snapshot",
    "thorium-browser", "yandex-browser", "epiphany", "org.gnome.epiphany", "falkon", "konqueror", "palemoon"};

// Programs built on a browser engine that are not browsers: editors, chat
// clients and file managers. They can still be the last-resort window.
constexpr std::array<std::string_view, 21> kNotBrowsers = {
    "code", "code-oss", "codium", "vscodium", "cursor", "windsurf", "antigravity", "wechat", "weixin",
    "dingtalk", "feishu", "bytedance-feishu", "lark", "qq", "nautilus", "dolphin", "thunar", "nemo",
    "pcmanfm", "caja", "electron"};

// Chromium adds " (profile folder)" to its class name for a non-default profile.
std::string class_name(std::string_view name) {
  // "Google-chrome (Profile 1)" becomes "google-chrome"; a name without " (" is kept whole.
  return store::ascii_lower(name.substr(0, std::min(name.size(), name.find(" ("))));
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, const std::string& name) {
  // An empty name, as when the process could not be read, matches no list.
  return !name.empty() && std::find(names.begin(), names.end(), name) != names.end();
}

bool excluded(const DesktopWindow& window) {
  return listed(kNotBrowsers, window.program) || listed(kNotBrowsers, class_name(window.wm_class)) ||
         listed(kNotBrowsers, class_name(window.wm_instance));
}

bool title_names_browser(std::string_view title) {
  const auto has = [&](std::string_view word) { return title.find(word) != std::string_view::npos; };
  // Case matters here, and "Microsoft" and "Edge" are sought separately so that characters between
  // them do not hide the match.
  return has("Google Chrome") || (has("Microsoft") && has("Edge")) || has("Chromium") || has("Brave") ||
         has("Firefox") || has("Opera") || has("Vivaldi") || has("浏览器");
}

bool browser_role(const DesktopWindow& window) { return window.role == "browser" && !excluded(window); }

}  // namespace

bool is_eligible_window(const DesktopWindow& window) {
  return !window.transient && !window.auxiliary && !window.title.empty() &&
         window.title.find(kOwnTitleMark) == std::string::npos;
}

bool is_browser_window(const DesktopWindow& window) {
  // A known program name settles it before the exclusion list is asked; the weaker signs below
  // must pass that list, so an "electron" program with class "chromium" is not a browser.
  if (listed(kBrowserPrograms, window.program)) return true;
  if (listed(kBrowserClasses, class_name(window.wm_class)) || listed(kBrowserClasses, class_name(window.wm_instance)))
    return !excluded(window);
  // The role alone is not enough for a browser: without a browser name in the title the window can
  // only rank as browser_like below.
  return browser_role(window) && title_names_browser(window.title);
}

std::optional<DesktopWindow> choose_target_window(const std::vector<DesktopWindow>& windows) {
  // These point into the caller's list, so the winner is copied out before returning.
  const DesktopWindow *browser = nullptr, *minimized_browser = nullptr, *browser_like = nullptr, *other = nullptr;
  for (const DesktopWindow& window : windows) {
    if (!is_eligible_window(window)) continue;
    if (is_browser_window(window)) {
      if (!window.minimized) {
        browser = &window;
        // The list is topmost first, so the first visible browser outranks whatever could follow.
        break;
      }
      if (!minimized_browser) minimized_browser = &window;
      continue;
    }
    // From here on only visible windows count; a minimised window is a candidate only when it is a
    // browser.
    if (window.minimized) continue;
    if (!browser_like && browser_role(window)) browser_like = &window;
    if (!other) other = &window;
  }
  // The order is the ranking: with a visible editor on top and a minimised Firefox below, the
  // browser is chosen and the editor is left.
  for (const DesktopWindow* chosen : {browser, browser_like, minimized_browser, other}) {
    if (chosen) return *chosen;
  }
  return std::nullopt;
}

}  // namespace tessary::autofill
