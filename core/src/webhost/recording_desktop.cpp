/*
 * Answers the desktop calls without touching the real desktop, keeping what each one was given in
 * lists under one mutex. to_json copies those lists under the same lock, so a reader gets one
 * consistent snapshot.
 */
#include "webhost/recording_desktop.h"

#include <cstdlib>

namespace tessary::webhost {

RecordingDesktop::RecordingDesktop() {
  // An empty variable counts as unset, so pick_folder then answers nullopt.
  if (const char* pick = std::getenv("TESSARY_TEST_PICK_FOLDER"); pick && *pick) pick_answer_ = pick;
}

void RecordingDesktop::open_address(const std::string& url) {
  std::lock_guard lock(mutex_);
  addresses_.push_back(url);
}

void RecordingDesktop::show_folder(const std::filesystem::path& dir) {
  std::lock_guard lock(mutex_);
  folders_.push_back(dir.string());
}

std::optional<std::filesystem::path> RecordingDesktop::pick_folder(const std::string& title,
                                                                   const std::filesystem::path& initial) {
  std::lock_guard lock(mutex_);
  picks_.push_back({{"title", title}, {"initial", initial.string()}});
  return pick_answer_;
}

nlohmann::json RecordingDesktop::to_json() {
  std::lock_guard lock(mutex_);
  return {{"addresses", addresses_}, {"folders", folders_}, {"picks", picks_}};
}

}  // namespace tessary::webhost
