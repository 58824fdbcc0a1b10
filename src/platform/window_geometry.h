#pragma once
// Where each window was and how big: kept in ".window-state.json" in the data
// directory for every window but the splash, read at start and written on close.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "support/io_error.h"
#include "support/json_codec.h"

namespace tarn2::platform {

inline constexpr const char* kWindowStateFile = ".window-state.json";

struct WindowGeometry {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = true;
  bool operator==(const WindowGeometry&) const = default;
};

using WindowGeometryMap = std::map<std::string, WindowGeometry>;

// The saved windows by label; empty when the file is missing or cannot be read as
// this form (a damaged file only costs the saved places).
WindowGeometryMap read_window_geometry(const std::filesystem::path& file);

// Writes the whole map, readable by the user alone, through a temporary file so that
// a crash never leaves half a file.
tl::expected<void, support::IoError> write_window_geometry(const std::filesystem::path& file,
                                                           const WindowGeometryMap& windows);

// The size to open at: the saved one, but never below the window's minimum nor zero.
struct Size2 {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const Size2&) const = default;
};
Size2 restored_size(const WindowGeometry& saved, Size2 fallback, std::optional<Size2> minimum);

}  // namespace tarn2::platform

template <>
struct support::RecordTraits<tarn2::platform::WindowGeometry> {
  using G = tarn2::platform::WindowGeometry;
  static constexpr std::string_view name = "WindowGeometry";
  static inline const auto fields = std::make_tuple(
      support::required("x", &G::x), support::required("y", &G::y), support::required("width", &G::width),
      support::required("height", &G::height), support::defaulted("maximized", &G::maximized),
      support::defaulted("fullscreen", &G::fullscreen), support::defaulted("decorated", &G::decorated, true));
};
