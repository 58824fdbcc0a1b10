/*
 * Describes the windows as plain data: a fixed pair for start-up, built once, and a help window
 * built anew on each call from the language and theme. No window is opened here; callers receive
 * definitions to act on.
 */
#include "manifest/windows.h"

#include "manifest/identity.h"

namespace tarn2::manifest {

const std::vector<WindowDefinition>& startup_windows() {
  // Initialised on the first call only, and the returned reference stays valid until the program
  // exits.
  static const std::vector<WindowDefinition> windows = [] {
    WindowDefinition splash;
    splash.label = std::string(kSplashLabel);
    splash.page = "splashscreen.html";
    splash.title = std::string(kProductName);
    splash.size = {400, 280};
    splash.centered = true;
    splash.resizable = false;
    splash.decorated = false;
    splash.keep_geometry = false;  // always centred at its own size

    WindowDefinition main;
    main.label = std::string(kMainLabel);
    main.page = "index.html";
    main.title = std::string(kProductName);
    main.size = {1200, 800};
    main.min_size = WindowSize{600, 400};
    return std::vector<WindowDefinition>{splash, main};
  }();
  return windows;
}

std::string percent_encode_query_value(std::string_view value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  // Reading bytes as unsigned keeps c >> 4 within 0 to 15 for bytes above 0x7F. '&' (0x26) becomes
  // "%26", and a two-byte UTF-8 character becomes two escapes.
  for (unsigned char c : value) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

WindowDefinition help_window(std::string_view lang, std::string_view theme) {
  // Only the exact text "light" selects the light look. Anything else, even an empty theme, gives
  // a dark window, while the query still carries the text as given.
  const bool light = theme == "light";
  WindowDefinition help;
  help.label = std::string(kHelpLabel);
  help.page = "help/index.html?lang=" + percent_encode_query_value(lang) +
              "&theme=" + percent_encode_query_value(theme);
  help.title = std::string(kProductName) + " - User Guide";
  help.size = {900, 700};
  help.min_size = WindowSize{600, 400};
  help.visible = true;
  help.dark = !light;
  help.background = light ? "#ffffff" : "#1a1a1a";
  return help;
}

}  // namespace tarn2::manifest
