#pragma once
// The third-party notices, written when the build is configured from the packages
// it uses (see notices.cmake).
#include <string_view>

namespace tarn2::commands {

extern const std::string_view kNoticesText;

}  // namespace tarn2::commands
