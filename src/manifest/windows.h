#pragma once
// The windows the application opens: the two created hidden at start, and the
// help window built on demand from the language and theme the page asks for.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn2::manifest {

inline constexpr std::string_view kSplashLabel = "splashscreen";
inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kHelpLabel = "help";

struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSize&) const = default;
};

struct WindowDefinition {
  std::string label;
  std::string page;  // a path inside the embedded files, with its query ("help/index.html?lang=en")
  std::string title;
  WindowSize size;
  std::optional<WindowSize> min_size;
  bool centered = false;
  bool resizable = true;
  bool decorated = true;
  bool visible = false;
  bool dark = true;                    // the title bar's appearance
  std::string background = "#1a1a1a";  // shown until the page paints
  bool keep_geometry = true;           // restored from and saved to ".window-state.json"
};

// "splashscreen" then "main", both hidden until the pages ask for them.
const std::vector<WindowDefinition>& startup_windows();

// The help window for the page's language and theme. Both values reach the page
// through its query, percent-encoded so that no value can add or change a parameter.
WindowDefinition help_window(std::string_view lang, std::string_view theme);

// Percent-encodes everything but the unreserved characters of an address.
std::string percent_encode_query_value(std::string_view value);

}  // namespace tarn2::manifest
