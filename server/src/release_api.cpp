/*
 * Serves the operator's update feed from disk and counts installs from the desktop app's pings.
 * The feed is read and checked at each request, then sent byte for byte. A ping passes a strict
 * shape check before one transaction records the install id for the day and, only if that id was
 * new, raises an aggregate counter. Ids and counts live in separate tables, so old ids can be
 * deleted without touching the totals.
 */
#include "release_api.h"

#include <chrono>
#include <cstdio>
#include <fstream>

#include "log.h"
#include "messages.h"

namespace tessary::server::release_api {

namespace {

// A ping is five short members; anything longer is not one.
constexpr std::size_t kPingMaxBytes = 1024;
constexpr std::size_t kFeedMaxBytes = 1u << 20;
constexpr std::size_t kTokenMax = 16, kVersionMax = 32;
// Install ids are kept only as long as a repeat on the same day can arrive.
constexpr std::int64_t kDayMs = 86'400'000;

bool is_hex32(std::string_view s) {
  if (s.size() != 32) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Lower-case letters, digits, "_" and "-": an operating system or processor name.
bool is_token(std::string_view s) {
  if (s.empty() || s.size() > kTokenMax) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  }
  return true;
}

// "2.5.18", "2.6.0-beta.1": starts with a digit; letters, digits, ".", "-", "+".
bool is_version(std::string_view s) {
  if (s.empty() || s.size() > kVersionMax || !(s.front() >= '0' && s.front() <= '9')) return false;
  for (char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '+';
    if (!ok) return false;
  }
  return true;
}

// Answers a pointer into the parsed object, null when the member is missing or not a string; it is
// valid only while that object lives unchanged.
const std::string* string_member(const Json& obj, const char* key) {
  const auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

std::string utc_day(std::int64_t ms) {
  using namespace std::chrono;
  // floor rounds towards the earlier day, so times before 1970 also land on the right date, where
  // a plain cast would round towards zero.
  const year_month_day ymd{floor<days>(sys_time<milliseconds>(milliseconds(ms)))};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return text;
}

Response update_feed(App& app, const Request&, std::int64_t) {
  const auto& file = app.settings.update_feed_file;
  if (file.empty()) return reply_error(404, msg::kNoUpdateFeed);
  std::ifstream in(file, std::ios::binary);
  if (!in) return reply_error(404, msg::kNoUpdateFeed);
  std::string text;
  // One byte more than the limit is requested, so an oversized file shows up as a length above the
  // limit without being read whole.
  text.resize(kFeedMaxBytes + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  // A half-written or broken file is not passed on: clients would read garbage as "no update".
  if (text.size() > kFeedMaxBytes || !Json::parse(text, nullptr, false).is_object()) {
    log_event("error", "update_feed_invalid", {{"file", file.string()}});
    return reply_error(503, msg::kUpdateFeedInvalid);
  }
  return Response{.status = 200, .body = std::move(text)};
}

Response install_ping(App& app, const Request& request, std::int64_t) {
  const Response bad = reply_error(400, msg::kBadPing);
  if (request.body.size() > kPingMaxBytes) return reply_error(413, msg::kTooLarge);
  const Json body = Json::parse(request.body, nullptr, false);
  // At most five members, each with a known name, and all five required further down: together
  // these admit exactly the expected set. Parsing does not throw; broken JSON yields a value that
  // is not an object.
  if (!body.is_object() || body.size() > 5) return bad;
  for (const auto& [key, value] : body.items()) {
    if (key != "installId" && key != "os" && key != "arch" && key != "appVersion" && key != "channel") return bad;
  }
  const std::string* id = string_member(body, "installId");
  const std::string* os = string_member(body, "os");
  const std::string* arch = string_member(body, "arch");
  const std::string* version = string_member(body, "appVersion");
  const std::string* channel = string_member(body, "channel");
  if (!id || !os || !arch || !version || !channel) return bad;
  if (!is_hex32(*id) || !is_token(*os) || !is_token(*arch) || !is_version(*version)) return bad;
  if (*channel != "setup" && *channel != "portable") return bad;

  // Hex digits are accepted in either case, so the id is lowered first; otherwise one install
  // could be counted twice.
  std::string install_id = *id;
  for (char& c : install_id) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::int64_t now = app.now_ms();
  const std::string today = utc_day(now);
  const std::string yesterday = utc_day(now - kDayMs);
  app.db.transaction([&](Session& s) {
    const SqlResult seen = s.exec(
        "INSERT INTO install_pings_seen (day, install_id, app_version) VALUES ($1, $2, $3) ON CONFLICT DO NOTHING",
        {today, install_id, *version});
    // A repeat hits the conflict clause and changes no row, which skips the counter. Sharing a
    // transaction keeps the two tables in step: if the count fails, the id is not remembered
    // either.
    if (seen.changed > 0) {
      s.exec(
          "INSERT INTO install_ping_counts (day, app_version, os, arch, channel, installs) VALUES ($1, $2, $3, $4, $5, 1) "
          "ON CONFLICT (day, app_version, os, arch, channel) DO UPDATE SET installs = install_ping_counts.installs + 1",
          {today, *version, *os, *arch, *channel});
    }
    // Dates written year first sort as text in calendar order. On 2024-03-10 the cut-off is
    // 2024-03-09, so ids of both those days stay and older ones go.
    s.exec("DELETE FROM install_pings_seen WHERE day < $1", {yesterday});
  });
  return reply_data(Json::object());
}

}  // namespace tessary::server::release_api
