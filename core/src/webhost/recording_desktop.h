#pragma once
// Desktop services of the test host: opened addresses and folders are recorded,
// and the folder picker answers a folder chosen by the test run.
#include <mutex>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/desktop.h"

namespace tessary::webhost {

class RecordingDesktop final : public platform::Desktop {
 public:
  // TESSARY_TEST_PICK_FOLDER: the folder the picker answers; unset means "cancelled".
  RecordingDesktop();
  void open_address(const std::string& url) override;
  void show_folder(const std::filesystem::path& dir) override;
  std::optional<std::filesystem::path> pick_folder(const std::string& title,
                                                   const std::filesystem::path& initial) override;
  nlohmann::json to_json();

 private:
  std::mutex mutex_;
  std::optional<std::filesystem::path> pick_answer_;
  std::vector<std::string> addresses_, folders_;
  std::vector<nlohmann::json> picks_;
};

}  // namespace tessary::webhost
