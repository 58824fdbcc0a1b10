/*
 * Decides which windows may call which shell operations. A fixed list of operation names is
 * expanded once into a table of window patterns, and a check passes only for a local page whose
 * window name matches a pattern of the requested operation. Everything else is refused, so an
 * operation missing from the list is denied by default.
 */
#include "manifest/permissions.h"

#include <array>

namespace tarn2::manifest {

namespace {

// What the main window may use, module by module. The pages use few of these; the
// rest are granted so that the shell's standard sets stay whole for the main window.
constexpr std::array<std::string_view, 113> kMainOperations = {
    // application
    "app.name",
    "app.version",
    "app.identifier",
    "app.shell_version",
    "app.bundle_type",
    "app.listen",
    "app.unlisten",
    // events
    "event.listen",
    "event.unlisten",
    "event.emit",
    "event.emit_to",
    // images
    "image.new",
    "image.from_bytes",
    "image.from_path",
    "image.rgba",
    "image.size",
    // menus
    "menu.new",
    "menu.create_default",
    "menu.append",
    "menu.prepend",
    "menu.insert",
    "menu.remove",
    "menu.remove_at",
    "menu.items",
    "menu.get",
    "menu.text",
    "menu.set_text",
    "menu.is_enabled",
    "menu.set_enabled",
    "menu.is_checked",
    "menu.set_checked",
    "menu.set_accelerator",
    "menu.set_icon",
    "menu.popup",
    "menu.set_as_app_menu",
    "menu.set_as_window_menu",
    "menu.set_as_help_menu_for_app",
    "menu.set_as_windows_menu_for_app",
    // paths
    "path.resolve_directory",
    "path.resolve",
    "path.normalize",
    "path.join",
    "path.dirname",
    "path.basename",
    "path.extname",
    "path.is_absolute",
    // shell resources
    "resources.close",
    // tray
    "tray.new",
    "tray.get_by_id",
    "tray.remove_by_id",
    "tray.set_icon",
    "tray.set_icon_as_template",
    "tray.set_menu",
    "tray.set_tooltip",
    "tray.set_title",
    "tray.set_visible",
    "tray.set_show_menu_on_left_click",
    "tray.set_temp_dir_path",
    // web views
    "webview.list",
    "webview.position",
    "webview.size",
    "webview.toggle_devtools",
    // windows
    "window.inner_position",
    "window.outer_position",
    "window.inner_size",
    "window.outer_size",
    "window.scale_factor",
    "window.title",
    "window.theme",
    "window.current_monitor",
    "window.primary_monitor",
    "window.available_monitors",
    "window.monitor_from_point",
    "window.cursor_position",
    "window.list",
    "window.is_always_on_top",
    "window.is_closable",
    "window.is_decorated",
    "window.is_enabled",
    "window.is_focused",
    "window.is_fullscreen",
    "window.is_maximizable",
    "window.is_maximized",
    "window.is_minimizable",
    "window.is_minimized",
    "window.is_resizable",
    "window.is_visible",
    "window.toggle_maximize",
    "window.set_size",
    "window.set_title",
    "window.unmaximize",
    "window.destroy",
    // clipboard text
    "clipboard.read_text",
    "clipboard.write_text",
    // dragging files out
    "drag.start",
    // read-only file access (granted without any readable path)
    "fs.read_dir",
    "fs.read_file",
    "fs.read_text_file",
    "fs.read_text_file_lines",
    "fs.read_text_file_lines_next",
    "fs.open",
    "fs.read",
    "fs.seek",
    "fs.stat",
    "fs.lstat",
    "fs.fstat",
    "fs.exists",
    "fs.watch",
    "fs.unwatch",
    // opening with the default application
    "opener.open",
    // window geometry
    "window_state.filename",
    "window_state.restore",
    "window_state.save",
};

// Built on the first call and constant afterwards; initialisation of a function-local static is
// thread-safe. The operation names point at string literals, so they outlive the table.
const std::vector<ShellPermission>& table() {
  static const std::vector<ShellPermission> entries = [] {
    std::vector<ShellPermission> out;
    out.reserve(kMainOperations.size());
    for (auto op : kMainOperations) {
      // The guide page follows the main page's theme through an event subscription.
      if (op == "event.listen") {
        out.push_back({op, {"main", "help"}});
      } else {
        out.push_back({op, {"main"}});
      }
    }
    return out;
  }();
  return entries;
}

}  // namespace

// The span views the static table, so it stays valid after the call returns.
std::span<const ShellPermission> shell_permissions() { return table(); }

// Only the form of the name is tested, not the table: "app.name" counts as a shell operation even
// before any permission is checked, and a name without a dot does not.
bool is_shell_operation(std::string_view name) { return name.find('.') != std::string_view::npos; }

// Matches the whole text, with '?' standing for exactly one byte and '*' for any run, including an
// empty one. It works without recursion by remembering only the latest star. For "a*c" against
// "abcc", the star first takes nothing, then "b", then "bc", after which the final "c" matches and
// both strings are used up.
bool glob_match(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The star starts out covering nothing; resume marks where the text after it begins.
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest star takes one more byte and matching restarts just behind it.
      // Earlier stars need no second try, since the latest one can absorb whatever they would
      // have.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left over match the empty rest, but any other leftover pattern byte means the text was
  // too short.
  return p == pattern.size();
}

// A page that is not local is refused before the table is read, whatever its window is called. An
// unknown operation and a window without the grant get the same error text. For example, "help"
// may call event.listen through its second pattern, but event.emit lists only "main" and is
// refused.
tl::expected<void, std::string> check_shell_permission(std::string_view operation, std::string_view window,
                                                       bool local_page) {
  if (local_page) {
    for (const auto& entry : table()) {
      if (entry.operation != operation) continue;
      for (auto pattern : entry.windows) {
        if (glob_match(pattern, window)) return {};
      }
    }
  }
  return tl::unexpected("Command " + std::string(operation) + " not allowed by ACL");
}

}  // namespace tarn2::manifest
