#pragma once
// Files carried inside the launcher, linked in from the build's outputs.
#include <span>

#include "install_files.h"
#include "menu_entry.h"

namespace tessary::launcher {

// The core program, stripped, with its content hash computed at build time.
Payload core_payload();
// The menu entry template and the icons, by their path under the user's data folder.
std::span<const DataFile> menu_files();

}  // namespace tessary::launcher
