#pragma once
// Input synthesis on X11: windows from the window manager's EWMH lists, keys
// through the XTEST extension. Characters are typed by binding a spare key code
// to the character's keysym for as long as the session lasts, so neither the
// active layout nor its group or Caps Lock can change what arrives.
#include "platform/input.h"

namespace tessary::platform {

class X11Input final : public InputSystem {
 public:
  // Connects to $DISPLAY.
  std::unique_ptr<InputSession> connect() override;
};

}  // namespace tessary::platform
