#include "platform/file_manager.h"

#include <gio/gio.h>

#include <memory>
#include <set>

#include "platform/file_uris.h"
#include "platform/spawn.h"

namespace tarn2::platform {

namespace {

constexpr const char* kName = "org.freedesktop.FileManager1";
constexpr const char* kPath = "/org/freedesktop/FileManager1";
constexpr int kCallTimeoutMs = 5000;

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GVariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};

// One call on a connection of its own: a private connection never depends on a
// main loop running on some other thread, and closes when the call is done.
bool call_file_manager(const char* method, const std::vector<std::string>& paths) {
  GError* raw_error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error);
  std::unique_ptr<GError, GErrorFree> error(raw_error);
  if (address == nullptr) return false;
  raw_error = nullptr;
  std::unique_ptr<GDBusConnection, GObjectUnref> bus(g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw_error));
  g_free(address);
  error.reset(raw_error);
  if (!bus) return false;

  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& p : paths) g_variant_builder_add(&uris, "s", path_to_file_uri(p).c_str());
  raw_error = nullptr;
  std::unique_ptr<GVariant, GVariantUnref> reply(
      g_dbus_connection_call_sync(bus.get(), kName, kPath, kName, method, g_variant_new("(ass)", &uris, ""), nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw_error));
  error.reset(raw_error);
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  return reply != nullptr;
}

// Without a file manager service: the desktop's opener on the folder.
ToolStatus open_with_opener(const std::string& folder) {
  const std::string uri = path_to_file_uri(folder);
  auto started = spawn_tool("xdg-open", {uri});
  if (started) return {};
  if (started.error().os_error != ENOENT) return tl::unexpected(started.error());
  auto fallback = spawn_tool("gio", {"open", uri});
  if (!fallback) return tl::unexpected(fallback.error());
  return {};
}

}  // namespace

ToolStatus open_address(const std::string& address) {
  const std::string_view text = address;
  const bool web_or_mail = text.starts_with("http://") || text.starts_with("https://") || text.starts_with("mailto:");
  if (!web_or_mail) return tl::unexpected(support::IoError::other("not a web or mail address"));
  // The scheme leads the address, so the opener cannot take it for an option.
  auto started = spawn_tool("xdg-open", {address});
  if (!started) return tl::unexpected(started.error());
  return {};
}

std::string containing_folder(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return trimmed.substr(0, slash);
}

ToolStatus open_folder_in_file_manager(const std::string& folder) {
  if (call_file_manager("ShowFolders", {folder})) return {};
  return open_with_opener(folder);
}

// Each distinct folder once, in the order of the paths.
ToolStatus open_containing_folders(const std::vector<std::string>& paths) {
  std::set<std::string> opened;
  for (const auto& p : paths) {
    const std::string folder = containing_folder(p);
    if (!opened.insert(folder).second) continue;
    if (auto s = open_with_opener(folder); !s) return s;
  }
  return {};
}

ToolStatus show_items_in_file_manager(const std::vector<std::string>& paths) {
  if (paths.empty() || call_file_manager("ShowItems", paths)) return {};
  return open_containing_folders(paths);
}

ToolStatus show_item_properties(const std::vector<std::string>& paths) {
  if (paths.empty() || call_file_manager("ShowItemProperties", paths)) return {};
  // Without the service no information window exists; the folders are the nearest thing.
  return open_containing_folders(paths);
}

}  // namespace tarn2::platform
