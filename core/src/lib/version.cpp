/*
 * Returns TESSARY_VERSION, a macro whose value is fixed at compile time.
 */
#include "lib/version.h"

namespace tessary {

std::string_view app_version() { return TESSARY_VERSION; }

}  // namespace tessary
