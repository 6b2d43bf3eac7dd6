#pragma once
// The system clipboard as the copy commands use it. Secrets are marked so that
// clipboard managers which honour the convention keep them out of their history,
// and are cleared only while the clipboard still holds them.
#include <string>

namespace tessary::platform {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Puts text on the clipboard. Throws std::runtime_error when it cannot.
  virtual void set_text(const std::string& text, bool secret) = 0;
  // Empties the clipboard if it still holds the last secret put there by
  // set_text, so a later copy of the user's own is never wiped. Answers
  // whether it emptied it.
  virtual bool clear_secret() = 0;
};

}  // namespace tessary::platform
