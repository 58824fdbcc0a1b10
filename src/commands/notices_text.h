#pragma once
// The third-party notices, compiled in from notices.txt.in with the project's
// version filled in (see notices.cmake).
#include <string_view>

namespace tarn2::commands {

extern const std::string_view kNoticesText;

}  // namespace tarn2::commands
