#pragma once
// The windows of the application as the pages drive them: the hand-over from the
// splash to the main window, the help window, the title bar's look, the system's
// theme, and the shell's own operations (window title and size, events, clipboard
// text, dragging files out), which run only for windows the permission table names.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_context.h"
#include "app/command_call.h"

namespace tarn2::commands {

// Events the shells send to a page about its own window.
inline constexpr std::string_view kCloseRequestedEvent = "window:close-requested";
inline constexpr std::string_view kDragDropEvent = "window:drag-drop";
inline constexpr std::string_view kDragEnterEvent = "window:drag-enter";
inline constexpr std::string_view kDragLeaveEvent = "window:drag-leave";

// The payload of kDragDropEvent: {"paths": [...], "rejected": [...], "position": {"x", "y"}}.
// A path that is not valid UTF-8 cannot travel to the page as text without
// becoming another name, so it is not among "paths" but in "rejected", as a
// file the page reports it cannot read (the folder listing's own refusal).
std::string drag_drop_payload(const std::vector<std::string>& paths, int x, int y);

void show_splashscreen(AppContext& ctx, const CommandCall& call, Reply& reply);
void close_splashscreen(AppContext& ctx, const CommandCall& call, Reply& reply);
void open_help_window(AppContext& ctx, const CommandCall& call, Reply& reply);
void set_titlebar_color(AppContext& ctx, const CommandCall& call, Reply& reply);
void get_os_theme(AppContext& ctx, const CommandCall& call, Reply& reply);

// The script that tells an open guide page its language and theme; both values are
// written as JSON string literals, so no value can end the string or the statement.
std::string help_update_script(std::string_view lang, std::string_view theme);

// A JSON string literal that is also safe inside script text (U+2028 and U+2029 escaped).
std::string script_string_literal(std::string_view text);

// What the shells do when a window is gone: the splash closed before the hand-over
// ends the application; the main window takes the help window with it.
void handle_window_destroyed(AppContext& ctx, std::string_view label);

// The pages' event subscriptions, by window, so that a shell knows whether a page
// wants to decide about its own window's closing.
class EventListeners {
 public:
  uint64_t add(std::string window, std::string event);
  void remove(std::string_view window, uint64_t id);
  bool has(std::string_view window, std::string_view event) const;
  // A page that goes away (reloaded or closed) loses its subscriptions.
  void forget_window(std::string_view window);

 private:
  struct Entry {
    std::string window;
    std::string event;
  };
  mutable std::mutex mutex_;
  uint64_t next_ = 1;
  std::map<uint64_t, Entry> entries_;
};

// Runs one of the shell's own operations ("window.set_title", "event.listen", ...)
// for the calling window after the permission check. `local_page` says whether the
// call came from a page served from the embedded files. Always answers the call.
void dispatch_shell_operation(AppContext& ctx, CommandCall call, bool local_page);

}  // namespace tarn2::commands
