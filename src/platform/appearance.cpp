/*
 * Finds out whether the desktop prefers dark or light by asking the settings portal over D-Bus
 * and, if that states no preference, GSettings. The two readers do the system calls and return raw
 * values; separate functions turn those values into an Appearance, so the rules can be used
 * without a desktop. Judging a title-bar colour is independent of both sources.
 */
#include "platform/appearance.h"

#include <gio/gio.h>

#include <memory>
#include <string>

namespace tarn2::platform {

namespace {

struct GObjectFree {
  void operator()(void* p) const { g_object_unref(p); }
};
struct VariantFree {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantFree>;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two hexadecimal digits, or '+' and one digit; anything else is 0.
int pair_value(std::string_view pair) {
  // "+f" gives 15 and "+g" gives 0. The caller must pass exactly two characters, since both are
  // read unchecked.
  if (pair[0] == '+') {
    const int d = hex_digit(pair[1]);
    return d < 0 ? 0 : d;
  }
  const int hi = hex_digit(pair[0]);
  const int lo = hex_digit(pair[1]);
  return hi < 0 || lo < 0 ? 0 : hi * 16 + lo;
}

// Blocks the calling thread; the portal call itself waits at most 500 milliseconds. A missing bus,
// a failed call or an unexpected type all give nullopt.
std::optional<uint32_t> read_portal_color_scheme() {
  GError* error = nullptr;
  std::unique_ptr<GDBusConnection, GObjectFree> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) {
    g_clear_error(&error);
    return std::nullopt;
  }
  VariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
      "Read", g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 500, nullptr, &error));
  if (!reply) {
    g_clear_error(&error);
    return std::nullopt;
  }
  VariantPtr value(g_variant_get_child_value(reply.get(), 0));
  // The older Read wraps the value in one more variant.
  while (value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_VARIANT)) {
    // g_variant_get_variant returns a new reference, and it is taken before reset releases the
    // outer variant.
    value.reset(g_variant_get_variant(value.get()));
  }
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
  return g_variant_get_uint32(value.get());
}

std::optional<std::string> read_gsettings_color_scheme() {
  // GSettings aborts on a schema or key it does not know, so both are looked up first.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return std::nullopt;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (schema == nullptr) return std::nullopt;
  // Read before the schema is released, because the lookup needs it alive.
  const bool has_key = g_settings_schema_has_key(schema, "color-scheme");
  g_settings_schema_unref(schema);
  if (!has_key) return std::nullopt;
  std::unique_ptr<GSettings, GObjectFree> settings(g_settings_new("org.gnome.desktop.interface"));
  // The returned string is owned by the caller, so it is copied and then freed.
  gchar* text = g_settings_get_string(settings.get(), "color-scheme");
  std::string out = text == nullptr ? std::string() : std::string(text);
  g_free(text);
  return out;
}

}  // namespace

std::optional<Appearance> appearance_from_portal(uint32_t value) {
  if (value == 1) return Appearance::Dark;
  if (value == 2) return Appearance::Light;
  return std::nullopt;
}

std::optional<Appearance> appearance_from_gsettings(std::string_view value) {
  if (value == "prefer-dark") return Appearance::Dark;
  // "default" counts as light here, whereas the portal's 0 gives no answer and lets the next
  // source decide.
  if (value == "prefer-light" || value == "default") return Appearance::Light;
  return std::nullopt;
}

// A portal value without a preference does not end the search: 0 with "prefer-dark" gives Dark,
// while 2 with "prefer-dark" gives Light.
Appearance decide_appearance(std::optional<uint32_t> portal, std::optional<std::string_view> gsettings) {
  if (portal) {
    if (auto a = appearance_from_portal(*portal)) return *a;
  }
  if (gsettings) {
    if (auto a = appearance_from_gsettings(*gsettings)) return *a;
  }
  return Appearance::Light;
}

Appearance system_appearance() {
  const auto portal = read_portal_color_scheme();
  // Returning here avoids reading GSettings when the portal has already decided. Otherwise its
  // value is of no use, so nullopt is passed on below.
  if (portal && appearance_from_portal(*portal)) return *appearance_from_portal(*portal);
  const auto gsettings = read_gsettings_color_scheme();
  if (gsettings) return decide_appearance(std::nullopt, std::string_view(*gsettings));
  return Appearance::Light;
}

bool titlebar_is_dark(std::string_view colour) {
  while (!colour.empty() && colour.front() == '#') colour.remove_prefix(1);
  if (colour.size() != 6) return true;
  const int red = pair_value(colour.substr(0, 2));
  const int green = pair_value(colour.substr(2, 2));
  const int blue = pair_value(colour.substr(4, 2));
  // The weights add up to 1000, so a grey scores 1000 times its level: "#808080" reaches 128000
  // and is light, "#7f7f7f" scores 127000 and is dark. The short form "#fff" has already returned
  // dark because of its length.
  const int brightness = 299 * red + 587 * green + 114 * blue;
  return brightness < 128000;
}

}  // namespace tarn2::platform
