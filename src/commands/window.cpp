/*
 * Handles the splash, main and help windows, keeps track of which window listens to which event,
 * and runs the shell operations a page may ask for by name. The startup state links the splash
 * handlers: close_splashscreen marks the splash as closed before closing it, and
 * handle_window_destroyed reads that mark to tell a planned close from one that should end the
 * application. Shell operations go through dispatch_shell_operation, which checks the permission
 * before anything runs and makes sure that the call gets an answer.
 */
#include "commands/window.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "app/error_keys.h"
#include "app/error_payload.h"
#include "commands/args.h"
#include "commands/dispatcher.h"
#include "commands/file_intake.h"
#include "manifest/permissions.h"
#include "manifest/windows.h"
#include "platform/appearance.h"
#include "support/json_codec.h"

namespace tarn2::commands {

namespace {

constexpr std::string_view kLightSplashScript = "document.documentElement.setAttribute('data-theme', 'light');";
constexpr int kThemeWaitSteps = 199;
constexpr auto kThemeWaitStep = std::chrono::milliseconds(10);

// Polls for the theme on the calling thread: 199 looks, each followed by a 10 ms sleep, then a
// last look in the return. The caller is therefore held for about two seconds at most, apart from
// sleep overrun.
StartupTheme wait_for_startup_theme(const StartupState& startup) {
  for (int i = 0; i < kThemeWaitSteps; ++i) {
    if (auto theme = startup.theme()) return *theme;
    std::this_thread::sleep_for(kThemeWaitStep);
  }
  // Not decided in time: the splash keeps its own dark look.
  return startup.theme().value_or(StartupTheme::Dark);
}

// On null the error reply has already been sent, so the caller must just return.
shell::Shell* shell_of(AppContext& ctx, Reply& reply, std::string_view key) {
  shell::Shell* shell = ctx.shell();
  if (shell == nullptr) reply.err(app_error(key, "no window shell"));
  return shell;
}

}  // namespace

void show_splashscreen(AppContext& ctx, const CommandCall&, Reply& reply) {
  // Comes before the window lookup, so the wait for the theme is spent even when there is no
  // splash to show.
  const StartupTheme theme = wait_for_startup_theme(ctx.startup());
  shell::Shell* shell = ctx.shell();
  const auto splash = manifest::kSplashLabel;
  // Having no splash window is not a failure; there is simply nothing to show.
  if (shell == nullptr || !shell->has_window(splash)) return reply.ok("null");
  // The light look goes in before the window appears, so a light start never flashes dark.
  if (theme == StartupTheme::Light) {
    if (auto done = shell->eval_script(splash, kLightSplashScript); !done) {
      return reply.err(app_error(keys::kWindowSplashTheme, done.error()));
    }
  }
  if (auto shown = shell->show_window(splash); !shown) {
    return reply.err(app_error(keys::kWindowSplashShow, shown.error()));
  }
  reply.ok("null");
}

void close_splashscreen(AppContext& ctx, const CommandCall&, Reply& reply) {
  // Set first, so that the splash closing below does not end the application.
  ctx.startup().set_splash_closed(true);
  shell::Shell* shell = ctx.shell();
  if (shell == nullptr) return reply.ok("null");
  const auto main = manifest::kMainLabel;
  if (shell->has_window(main)) {
    if (auto shown = shell->show_window(main); !shown) {
      // The main window never appeared: closing the splash must still end the
      // application, or nothing would be left on screen to end it with.
      ctx.startup().set_splash_closed(false);
      return reply.err(app_error(keys::kWindowMainShow, shown.error()));
    }
    if (auto focused = shell->focus_window(main); !focused) {
      // The splash mark stays set here, unlike above: the main window is already on screen, so
      // losing the splash need not end the application.
      return reply.err(app_error(keys::kWindowMainFocus, focused.error()));
    }
  }
  const auto splash = manifest::kSplashLabel;
  if (shell->has_window(splash)) {
    if (auto closed = shell->close_window(splash); !closed) {
      return reply.err(app_error(keys::kWindowSplashClose, closed.error()));
    }
  }
  reply.ok("null");
}

std::string script_string_literal(std::string_view text) {
  const std::string quoted = support::json_string(text);
  std::string out;
  out.reserve(quoted.size());
  for (size_t i = 0; i < quoted.size(); ++i) {
    // U+2028 and U+2029 are valid in JSON strings but end a line in older script text.
    if (i + 2 < quoted.size() && static_cast<unsigned char>(quoted[i]) == 0xE2 &&
        static_cast<unsigned char>(quoted[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(quoted[i + 2]) == 0xA8 || static_cast<unsigned char>(quoted[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(quoted[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      // Skips two bytes here and the third through the loop's own step.
      i += 2;
      continue;
    }
    // "</script" inside a literal would end an inline script element.
    if (quoted[i] == '<') {
      out += "\\u003c";
      continue;
    }
    out.push_back(quoted[i]);
  }
  return out;
}

std::string drag_drop_payload(const std::vector<std::string>& paths, int x, int y) {
  std::vector<std::string> listed;
  // Fills listed with the names that can be sent as text and returns the account of the others.
  // That return value goes into the output below through raw(), so it must already be JSON.
  const std::string rejected = split_unreadable_names(paths, listed);
  support::JsonOut out(false);
  out.begin_object();
  out.key("paths");
  out.begin_array();
  for (const auto& p : listed) {
    out.element();
    out.string(p);
  }
  out.end_array();
  out.key("rejected");
  out.raw(rejected);
  out.key("position");
  out.begin_object();
  out.key("x");
  out.i64(x);
  out.key("y");
  out.i64(y);
  out.end_object();
  out.end_object();
  return out.take();
}

// For "ja" and "dark" this gives
// try{switchLanguage("ja");setTheme("dark");}catch(e){console.error(e);}. If switchLanguage
// throws, setTheme is skipped. Both values must pass through script_string_literal, or a quote in
// them would end the literal and the rest would run as script.
std::string help_update_script(std::string_view lang, std::string_view theme) {
  // What the page's own functions do, failures included, is the page's matter.
  return "try{switchLanguage(" + script_string_literal(lang) + ");setTheme(" + script_string_literal(theme) +
         ");}catch(e){console.error(e);}";
}

void open_help_window(AppContext& ctx, const CommandCall& call, Reply& reply) {
  Args args(call);
  // Both arguments are read before any window is touched, so a bad call changes nothing.
  auto lang = args.required<std::string>("lang");
  if (!lang) return reply.err(lang.error());
  auto theme = args.required<std::string>("theme");
  if (!theme) return reply.err(theme.error());
  shell::Shell* shell = shell_of(ctx, reply, keys::kWindowHelpCreate);
  if (shell == nullptr) return;
  const auto help = manifest::kHelpLabel;
  // An open help window is reused: it is brought forward and told the new language and theme by
  // script. A new one gets them through its window description instead.
  if (shell->has_window(help)) {
    if (auto focused = shell->focus_window(help); !focused) {
      return reply.err(app_error(keys::kWindowHelpFocus, focused.error()));
    }
    if (auto done = shell->eval_script(help, help_update_script(*lang, *theme)); !done) {
      return reply.err(app_error(keys::kWindowHelpEval, done.error()));
    }
    return reply.ok("null");
  }
  if (auto created = shell->create_window(manifest::help_window(*lang, *theme)); !created) {
    return reply.err(app_error(keys::kWindowHelpCreate, created.error()));
  }
  reply.ok("null");
}

void set_titlebar_color(AppContext& ctx, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto colour = args.required<std::string>("colorHex");
  if (!colour) return reply.err(colour.error());
  if (shell::Shell* shell = ctx.shell(); shell != nullptr) {
    const bool dark = platform::titlebar_is_dark(*colour);
    // Answered at once; the window system applies it on its own thread.
    shell->post_to_main([shell, dark] { shell->set_dark_appearance(dark); });
  }
  reply.ok("null");
}

void get_os_theme(AppContext&, const CommandCall&, Reply& reply) {
  reply.ok(support::json_string(platform::appearance_name(platform::system_appearance())));
}

void handle_window_destroyed(AppContext& ctx, std::string_view label) {
  shell::Shell* shell = ctx.shell();
  if (shell == nullptr) return;
  // The splash went away before close_splashscreen marked it, so startup was cut short and the
  // application ends instead of going on without a visible window.
  if (label == manifest::kSplashLabel && !ctx.startup().splash_closed()) {
    shell->exit_app(0);
    return;
  }
  // The help window does not outlive the main one. A failed close is ignored, as there is no call
  // to answer here.
  if (label == manifest::kMainLabel && shell->has_window(manifest::kHelpLabel)) {
    (void)shell->close_window(manifest::kHelpLabel);
  }
}

// Listening twice to the same event makes two entries with separate ids, and each has to be
// removed by its own id.
uint64_t EventListeners::add(std::string window, std::string event) {
  std::lock_guard lock(mutex_);
  const uint64_t id = next_++;
  entries_.emplace(id, Entry{std::move(window), std::move(event)});
  return id;
}

void EventListeners::remove(std::string_view window, uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  // The window must match as well as the id, so one window cannot remove another's listener by
  // sending its number. An unknown id is ignored.
  if (it != entries_.end() && it->second.window == window) entries_.erase(it);
}

bool EventListeners::has(std::string_view window, std::string_view event) const {
  std::lock_guard lock(mutex_);
  for (const auto& [id, entry] : entries_) {
    if (entry.window == window && entry.event == event) return true;
  }
  return false;
}

void EventListeners::forget_window(std::string_view window) {
  std::lock_guard lock(mutex_);
  // Drops all entries of the window at once, whatever their event, so has() no longer reports it
  // as listening.
  std::erase_if(entries_, [&](const auto& item) { return item.second.window == window; });
}

namespace {

// Replies null or the shell's own error text, without an error key as the named commands above
// use.
void answer(Reply& reply, const shell::Status& status) {
  if (status) return reply.ok("null");
  reply.err(AppError::text(status.error()));
}

template <class T>
void answer_value(Reply& reply, const shell::Result<T>& result) {
  if (!result) return reply.err(AppError::text(result.error()));
  reply.ok(support::write_compact(*result));
}

void run_shell_operation(AppContext& ctx, const CommandCall& call, Reply& reply) {
  shell::Shell* shell = ctx.shell();
  if (shell == nullptr) return reply.err(AppError::text("no window shell"));
  const std::string& op = call.name;
  // Window operations below act on the calling window only; the page cannot name a different one
  // in its arguments.
  const std::string& self = call.window;
  Args args(call);

  if (op == "event.listen") {
    auto event = args.required<std::string>("event");
    if (!event) return reply.err(event.error());
    auto listeners = ctx.state<EventListeners>("listeners", op);
    if (!listeners) return reply.err(listeners.error());
    // The page needs this id later for event.unlisten.
    return reply.ok(std::to_string((*listeners)->add(self, *event)));
  }
  if (op == "event.unlisten") {
    auto id = args.required<uint64_t>("id");
    if (!id) return reply.err(id.error());
    // If the listener table cannot be had there is nothing to remove, so the reply is null all the
    // same.
    if (auto listeners = ctx.state<EventListeners>("listeners", op); listeners) (*listeners)->remove(self, *id);
    return reply.ok("null");
  }
  if (op == "event.emit_to" || op == "event.emit") {
    // Stays empty for event.emit, which addresses no single window.
    std::string target;
    if (op == "event.emit_to") {
      auto t = args.required<std::string>("target");
      if (!t) return reply.err(t.error());
      target = *t;
    }
    auto event = args.required<std::string>("event");
    if (!event) return reply.err(event.error());
    // Carried as the page wrote it (white space dropped), so its keys keep their order.
    auto payload = args.optional<support::RawJson>("payload");
    // Two layers again: the outer one fails on a bad argument, the inner one is empty when no
    // payload was given.
    if (!payload) return reply.err(payload.error());
    const std::string value = payload->value_or(support::RawJson{}).text;
    if (op == "event.emit_to") {
      shell->emit_to(target, *event, value);
    } else {
      // An event without a target goes to the startup windows and then to the help window, which
      // is named separately. A window outside these is not reached.
      for (const auto& w : manifest::startup_windows()) shell->emit_to(w.label, *event, value);
      shell->emit_to(manifest::kHelpLabel, *event, value);
    }
    return reply.ok("null");
  }
  if (op == "window.set_title") {
    auto title = args.required<std::string>("title");
    if (!title) return reply.err(title.error());
    return answer(reply, shell->set_window_title(self, *title));
  }
  if (op == "window.title") return answer_value(reply, shell->window_title(self));
  if (op == "window.is_maximized") return answer_value(reply, shell->is_window_maximized(self));
  if (op == "window.is_visible") return answer_value(reply, shell->is_window_visible(self));
  if (op == "window.unmaximize") return answer(reply, shell->unmaximize_window(self));
  if (op == "window.set_size") {
    auto width = args.required<uint32_t>("width");
    if (!width) return reply.err(width.error());
    auto height = args.required<uint32_t>("height");
    if (!height) return reply.err(height.error());
    return answer(reply, shell->set_window_size(self, {static_cast<int>(*width), static_cast<int>(*height)}));
  }
  if (op == "window.destroy") return answer(reply, shell->close_window(self));
  if (op == "clipboard.read_text") return answer_value(reply, shell->read_clipboard_text());
  if (op == "clipboard.write_text") {
    auto text = args.required<std::string>("text");
    if (!text) return reply.err(text.error());
    return answer(reply, shell->write_clipboard_text(*text));
  }
  if (op == "drag.start") {
    auto paths = args.required<std::vector<std::string>>("paths");
    if (!paths) return reply.err(paths.error());
    return answer(reply, shell->start_drag(self, *paths));
  }
  // Granted but not offered by this shell.
  reply.err(AppError::text(command_not_found(op)));
}

}  // namespace

void dispatch_shell_operation(AppContext& ctx, CommandCall call, bool local_page) {
  // Refers to the reply object through the call's pointer, which must not be null.
  Reply& reply = *call.reply;
  // Decided from the operation, the calling window and whether the page is local, before any
  // argument is read. A refusal replies and leaves at once.
  if (auto allowed = manifest::check_shell_permission(call.name, call.window, local_page); !allowed) {
    return reply.err(AppError::text(allowed.error()));
  }
  // A standard exception from an operation becomes an error reply, so it does not travel on into
  // the caller and the page still learns of the failure.
  try {
    run_shell_operation(ctx, call, reply);
  } catch (const std::exception& e) {
    reply.err(AppError::text(e.what()));
  }
  answer_unanswered(call);
}

}  // namespace tarn2::commands
