#pragma once
// Clipboard of the test host and the unit tests: holds the text in memory and
// records each write; another program's copy is simulated by copy_elsewhere.
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/clipboard.h"

namespace tessary::webhost {

class RecordingClipboard final : public platform::Clipboard {
 public:
  void set_text(const std::string& text, bool secret) override {
    std::lock_guard lock(mutex_);
    text_ = text;
    holds_secret_ = secret;
    writes_.push_back({{"text", text}, {"secret", secret}});
  }
  bool clear_secret() override {
    std::lock_guard lock(mutex_);
    if (!holds_secret_) return false;
    text_.clear();
    holds_secret_ = false;
    ++clears_;
    return true;
  }
  // Another program takes the clipboard.
  void copy_elsewhere(const std::string& text) {
    std::lock_guard lock(mutex_);
    text_ = text;
    holds_secret_ = false;
  }
  nlohmann::json to_json() {
    std::lock_guard lock(mutex_);
    return {{"text", text_}, {"secret", holds_secret_}, {"writes", writes_}, {"clears", clears_}};
  }

 private:
  std::mutex mutex_;
  std::string text_;
  bool holds_secret_ = false;
  std::vector<nlohmann::json> writes_;
  int clears_ = 0;
};

}  // namespace tessary::webhost
