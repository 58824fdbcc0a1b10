#pragma once
// Who the application is: the fixed identity the shells and the set-up step use.
#include <string_view>

namespace tarn2::manifest {

inline constexpr std::string_view kProductName = "Tarn 2";
// The project's version, given by the build (the project line of CMakeLists.txt).
#ifndef TARN2_VERSION
#error "TARN2_VERSION is defined by the build"
#endif
inline constexpr std::string_view kVersion = TARN2_VERSION;
inline constexpr std::string_view kIdentifier = "com.queldar.tarn2";
inline constexpr std::string_view kDescription = "Tarn 2 - Audio Analyzer Desktop Application";
inline constexpr std::string_view kModuleName = "tarn2";

}  // namespace tarn2::manifest
