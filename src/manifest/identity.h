#pragma once
// Who the application is: the fixed identity the shells and the set-up step use.
#include <string_view>

namespace tarn2::manifest {

inline constexpr std::string_view kProductName = "Tarn 2";
inline constexpr std::string_view kVersion = "0.7.1";
inline constexpr std::string_view kIdentifier = "com.queldar.tarn2";
inline constexpr std::string_view kDescription = "Tarn 2 - Audio Analyzer Desktop Application";
inline constexpr std::string_view kModuleName = "tarn2";

}  // namespace tarn2::manifest
