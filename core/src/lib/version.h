#pragma once
// The app's version. It is written once, in package.json; CMake hands it to
// version.cpp alone, so a new version recompiles one file.
#include <string_view>

namespace tessary {

std::string_view app_version();

}  // namespace tessary
