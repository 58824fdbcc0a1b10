#pragma once
// Whether the desktop runs dark or light, and which title-bar look a page colour wants.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarn2::platform {

enum class Appearance { Light, Dark };

inline std::string_view appearance_name(Appearance a) { return a == Appearance::Dark ? "dark" : "light"; }

// The portal's "color-scheme": 1 prefers dark, 2 prefers light, 0 states no preference.
std::optional<Appearance> appearance_from_portal(uint32_t value);

// GSettings' "color-scheme": "prefer-dark", "prefer-light" or "default".
std::optional<Appearance> appearance_from_gsettings(std::string_view value);

// The portal's answer when it states one, else GSettings', else light.
Appearance decide_appearance(std::optional<uint32_t> portal, std::optional<std::string_view> gsettings);

// Asks the desktop (portal over D-Bus, then GSettings); light when neither answers.
Appearance system_appearance();

// The title bar follows the page's colour: dark unless "#rrggbb" (leading '#'s
// optional) has a brightness 299·r + 587·g + 114·b of at least 128000. A pair that
// is not a hexadecimal number counts as 0; any other length is dark.
bool titlebar_is_dark(std::string_view colour);

}  // namespace tarn2::platform
