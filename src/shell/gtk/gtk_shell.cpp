/*
 * Runs the desktop shell on GTK: each window holds one WebKit view whose pages come from embedded
 * files under a private scheme. A page's message passes through Callbacks::message to
 * handle_message, which checks it and dispatches a command; the reply returns through deliver as a
 * script run in that page. Other threads reach the windows through on_main, which waits for a
 * result, or post_to_main, which does not. The window map and the saved geometry are shared state
 * without a lock, so work on them belongs on the GTK thread. run() creates the startup windows,
 * runs the loop, and then saves geometry and tears down what is left.
 */
#include "shell/gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <random>

#include "commands/dispatcher.h"
#include "commands/window.h"
#include "logging.h"
#include "manifest/embedded_files.h"
#include "manifest/permissions.h"
#include "platform/file_manager.h"
#include "platform/file_uris.h"
#include "shell/gtk/gtk_dialogs.h"
#include "shell/gtk/message_text.h"
#include "shell/gtk/page_message.h"
#include "shell/gtk/theme_variant.h"
#include "shell/page_script.h"
#include "support/json_codec.h"
#include "support/json_object_text.h"
#include "support/json_reader.h"

namespace tarn2::shell::gtk {

namespace {

constexpr std::string_view kTarget = "tarn2::shell::gtk";

// Each of the 8 draws gives its low 16 bits as 4 hex digits, so the result is 32 characters long
// and carries 128 bits.
std::string random_nonce() {
  std::random_device device;
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    uint32_t v = device();
    for (int k = 0; k < 4; ++k) {
      out.push_back(kHex[v & 0xF]);
      v >>= 4;
    }
  }
  return out;
}

// substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
// of reading past its end.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

GdkRGBA parse_colour(const std::string& text) {
  // This dark grey (0.102 × 255 ≈ 26 per channel) stays in place when the text is not a colour GDK
  // can parse, as the parse result is not checked.
  GdkRGBA rgba{0.102, 0.102, 0.102, 1.0};
  gdk_rgba_parse(&rgba, text.c_str());
  // Any transparency in the text is dropped, so the view's background is opaque.
  rgba.alpha = 1.0;
  return rgba;
}

// Holds all the formats of one file copy. The clipboard keeps a pointer to it and asks for the
// data later, so it must live on the heap until clipboard_clear runs.
struct ClipboardPayload {
  platform::ClipboardFiles files;
  std::string plain;
};

}  // namespace

// State of one open window, owned by windows_. The signal handlers receive its raw address, so the
// object must not move or be freed while its widgets can still emit to it.
struct GtkShell::Window {
  GtkShell* shell = nullptr;
  std::string label;
  manifest::WindowDefinition definition;
  GtkWidget* widget = nullptr;
  WebKitWebView* view = nullptr;
  std::string nonce;
  // Counts the pages committed in this view. deliver() compares it so that a reply meant for an
  // earlier page is not run in the next one.
  uint64_t generation = 0;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool dark = true;  // the look of its title bar
  // Position and size from when the window was last neither maximised nor fullscreen, together
  // with the current state of those two flags.
  platform::WindowGeometry geometry;
  // Paths of the drag begun last; drag_data_get reads them when the drop target asks, which is
  // after start_drag has returned.
  std::vector<std::string> drag_out;
};

// The GTK and WebKit signal handlers.
struct Callbacks {
  static void scheme_request(WebKitURISchemeRequest* request, gpointer) {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    std::string target = "/";
    const size_t host_end = uri.find('/', std::string_view("tarn://").size());
    if (host_end != std::string::npos) target = uri.substr(host_end);
    auto served = manifest::serve_embedded(manifest::embedded_file_table(), target);
    // g_bytes_new copies the body, so the response does not depend on `served`, which goes when
    // this function returns.
    GBytes* bytes = g_bytes_new(served.body.data(), served.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(served.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(served.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, served.content_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    // These drop the local references; the stream holds the bytes and the response holds the
    // stream for as long as they are needed.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static void message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* window = static_cast<GtkShell::Window*>(data);
    // The value is borrowed from `result`, so it is not released here. Messages that are not
    // strings are ignored without a reply.
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    window->shell->handle_message(*window, message_text(value));
  }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
    // Returning FALSE leaves other decisions, such as those about responses, to WebKit's default
    // handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::string uri = webkit_uri_request_get_uri(request);
    // A request for a new window fails this test even for our own scheme, so a page cannot open a
    // second view by itself.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && starts_with(uri, kOrigin)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // Our pages never leave the private scheme; web and mail links the user follows
    // go to the desktop's own programs.
    webkit_policy_decision_ignore(decision);
    // Without a click or key press behind it, the navigation is just dropped, so a page's script
    // cannot start outside programs on its own. Failures whose os_error is 0 are not logged.
    if (webkit_navigation_action_is_user_gesture(action)) {
      if (auto opened = platform::open_address(uri); !opened && opened.error().os_error != 0) {
        logging::warn(kTarget, "外部プログラムで開けません: " + opened.error().to_string());
      }
    }
    return TRUE;
  }

  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* window = static_cast<GtkShell::Window*>(data);
    // Commit is the moment the new document replaces the old one. If it takes the generation from
    // 1 to 2, a reply still under way for 1 is dropped by deliver().
    if (event != WEBKIT_LOAD_COMMITTED) return;
    // A new page: earlier replies and subscriptions belonged to the one before.
    window->generation += 1;
    if (auto listeners = window->shell->ctx_.state<commands::EventListeners>("listeners", "load"); listeners) {
      (*listeners)->forget_window(window->label);
    }
  }

  // TRUE stops GTK from destroying the window and FALSE lets it go ahead, which then leads to
  // destroyed(). A page without a listener for the close event therefore cannot hold its window
  // open.
  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<GtkShell::Window*>(data);
    auto listeners = window->shell->ctx_.state<commands::EventListeners>("listeners", "close");
    if (listeners && (*listeners)->has(window->label, commands::kCloseRequestedEvent)) {
      // The page asks the user and destroys the window itself when it may go.
      window->shell->emit_to(window->label, commands::kCloseRequestedEvent, "null");
      return TRUE;
    }
    return FALSE;
  }

  static void destroyed(GtkWidget*, gpointer data) {
    auto* window = static_cast<GtkShell::Window*>(data);
    window->shell->window_destroyed(window->label);
  }

  // Moves and resizes both arrive here. FALSE lets GTK carry on with its own handling of the
  // event.
  static gboolean configure(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<GtkShell::Window*>(data);
    window->shell->remember_geometry(*window);
    return FALSE;
  }

  static gboolean window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* window = static_cast<GtkShell::Window*>(data);
    const auto state = event->new_window_state;
    // These cached flags are what focus_window and remember_geometry test. The copies in
    // `geometry` are what gets saved, so a window can reopen maximised or fullscreen.
    window->minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    window->maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    window->fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    window->geometry.maximized = window->maximized;
    window->geometry.fullscreen = window->fullscreen;
    return FALSE;
  }

  // Drops of files: the page receives their paths, never a browser file object.
  static bool carries_files(GdkDragContext* context) {
    for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
      // gdk_atom_name returns a new string, so the comparison result is kept and the name freed
      // before either way out of the loop body.
      gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
      const bool uris = g_strcmp0(name, "text/uri-list") == 0;
      g_free(name);
      if (uris) return true;
    }
    return false;
  }

  static gboolean drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    if (!carries_files(context)) return FALSE;
    auto* window = static_cast<GtkShell::Window*>(data);
    // Motion signals repeat while the pointer moves; the mark on the drag context lets the page
    // hear of the entry once. drag_leave clears it, so coming back counts as a new entry.
    if (g_object_get_data(G_OBJECT(context), "tarn-entered") == nullptr) {
      g_object_set_data(G_OBJECT(context), "tarn-entered", GINT_TO_POINTER(1));
      window->shell->emit_to(window->label, commands::kDragEnterEvent, "null");
    }
    // GTK expects a status for each motion handled with TRUE, so this stays outside the test
    // above.
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
  }

  // GTK also sends this signal just before a drop, so a page can get the leave event and then the
  // drop event for the same drag.
  static void drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    if (!carries_files(context)) return;
    auto* window = static_cast<GtkShell::Window*>(data);
    g_object_set_data(G_OBJECT(context), "tarn-entered", nullptr);
    window->shell->emit_to(window->label, commands::kDragLeaveEvent, "null");
    // Keeps the web view's own handler from treating the file drag as page content.
    g_signal_stop_emission_by_name(widget, "drag-leave");
  }

  static gboolean drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer) {
    if (!carries_files(context)) return FALSE;
    // The dropped data arrives later in drag_data_received, so the position travels there on the
    // drag context. The "tarn-dropping" mark tells that handler that the data was requested here.
    g_object_set_data(G_OBJECT(context), "tarn-drop-x", GINT_TO_POINTER(x));
    g_object_set_data(G_OBJECT(context), "tarn-drop-y", GINT_TO_POINTER(y));
    g_object_set_data(G_OBJECT(context), "tarn-dropping", GINT_TO_POINTER(1));
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
  }

  static void drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                                 guint, guint time, gpointer data) {
    // Data requested by someone else, such as the web view for dragged text, carries no mark and
    // goes on to its own handler.
    if (g_object_get_data(G_OBJECT(context), "tarn-dropping") == nullptr) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    auto* window = static_cast<GtkShell::Window*>(data);
    const guchar* raw = gtk_selection_data_get_data(selection);
    const gint length = gtk_selection_data_get_length(selection);
    std::vector<std::string> paths;
    // GTK reports a failed transfer with a negative length; the test keeps that from becoming a
    // huge size_t in the cast below.
    if (raw != nullptr && length > 0) {
      paths = platform::uri_list_to_paths(
          std::string_view(reinterpret_cast<const char*>(raw), static_cast<size_t>(length)));
    }
    const int x = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(context), "tarn-drop-x"));
    const int y = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(context), "tarn-drop-y"));
    // The paths as the system names them, byte for byte: one the page cannot be given
    // as text is reported to it as refused, never passed on under another name.
    window->shell->emit_to(window->label, commands::kDragDropEvent, commands::drag_drop_payload(paths, x, y));
    // A drop that yields no paths is still reported to the page but finished as unsuccessful. The
    // FALSE tells the source not to delete its files, since this is a copy.
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
  }

  // Dragging files out: the window hands their addresses to the drop target.
  static void drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer data) {
    auto* window = static_cast<GtkShell::Window*>(data);
    std::vector<std::string> uris;
    for (const auto& p : window->drag_out) uris.push_back(platform::path_to_file_uri(p));
    // The pointers refer into the strings of `uris`, so that vector must be complete first:
    // growing it could move the strings and leave the pointers dangling. GTK needs the closing
    // null to find the end.
    std::vector<gchar*> list;
    for (auto& u : uris) list.push_back(u.data());
    list.push_back(nullptr);
    gtk_selection_data_set_uris(selection, list.data());
  }

  static void clipboard_get(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
    const auto* payload = static_cast<ClipboardPayload*>(data);
    // `info` is the last number of the matching entry in kTargets in copy_files_to_clipboard; the
    // two must be changed together.
    const std::string& text = info == 0   ? payload->files.uri_list
                              : info == 1 ? payload->files.gnome_copied
                                          : payload->plain;
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(text.data()), static_cast<gint>(text.size()));
  }

  // GTK calls this when the clipboard's content is replaced or cleared, which ends the payload's
  // life.
  static void clipboard_clear(GtkClipboard*, gpointer data) { delete static_cast<ClipboardPayload*>(data); }
};

GtkShell::GtkShell(commands::AppContext& ctx, std::filesystem::path data_dir,
                   std::chrono::milliseconds main_thread_wait)
    : ctx_(ctx), main_thread_wait_(main_thread_wait) {
  // Without a data directory the file path stays empty, and save_geometry then writes nothing.
  if (!data_dir.empty()) {
    geometry_file_ = data_dir / platform::kWindowStateFile;
    geometry_ = platform::read_window_geometry(geometry_file_);
  }
}

GtkShell::~GtkShell() = default;

// The pointer is valid until the window is destroyed, so callers use it within one piece of work
// on the GTK thread and do not keep it.
GtkShell::Window* GtkShell::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

// `work` lives on the caller's stack, and so does everything it refers to. A job
// that has not started when the wait runs out is cancelled: it will never touch
// `work`. One that has started is running on the window thread right now, so the
// caller waits for it to end before its stack goes.
Status GtkShell::on_main(const std::function<Status()>& work) {
  // Queuing and waiting on the window thread would block the very loop that has to run the job.
  if (g_main_context_is_owner(g_main_context_default())) return work();
  if (stopped_.load()) return tl::unexpected(std::string("the window system has stopped"));
  // Shared by the caller and the queued source, because a cancelled caller returns while the
  // source is still in the queue. A job goes from Queued to Running to Done, or from Queued to
  // Cancelled, and the mutex guards each step.
  struct Job {
    enum class State { Queued, Running, Done, Cancelled };
    std::mutex mutex;
    std::condition_variable changed;
    State state = State::Queued;
    const std::function<Status()>* work = nullptr;  // valid until Done or Cancelled
    Status result;
  };
  auto job = std::make_shared<Job>();
  job->work = &work;
  g_main_context_invoke_full(
      g_main_context_default(), G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        Job& j = **static_cast<std::shared_ptr<Job>*>(data);
        {
          std::lock_guard lock(j.mutex);
          if (j.state == Job::State::Cancelled) return G_SOURCE_REMOVE;
          j.state = Job::State::Running;
        }
        // Runs without the lock, so a caller whose wait runs out can take the mutex and see that
        // the job is Running.
        Status result = (*j.work)();
        {
          std::lock_guard lock(j.mutex);
          j.result = std::move(result);
          j.work = nullptr;
          j.state = Job::State::Done;
        }
        j.changed.notify_all();
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Job>(job), [](gpointer data) { delete static_cast<std::shared_ptr<Job>*>(data); });
  std::unique_lock lock(job->mutex);
  job->changed.wait_for(lock, main_thread_wait_, [&] { return job->state == Job::State::Done; });
  // The lock is held from the end of the wait through this change, so the job cannot start in
  // between: it either was Running already or will find Cancelled.
  if (job->state == Job::State::Queued) {
    job->state = Job::State::Cancelled;
    job->work = nullptr;
    return tl::unexpected(std::string("the window system did not answer"));
  }
  // This wait has no limit. With a limit of 2 s and work that begins after 1 s and takes 5 s, the
  // caller returns after about 6 s. A job that is already Done passes straight through.
  job->changed.wait(lock, [&] { return job->state == Job::State::Done; });
  return std::move(job->result);
}

// Queues work without waiting or reporting failure. Called on the thread that is running the loop,
// GLib runs the work at once, before this returns, so callers there must expect its effects
// immediately.
void GtkShell::post_to_main(std::function<void()> work) {
  auto* job = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      g_main_context_default(), G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

int GtkShell::run() {
  WebKitWebContext* web = webkit_web_context_get_default();
  // The scheme has to be known before the first window loads its page, so it is registered ahead
  // of the creation loop.
  webkit_web_context_register_uri_scheme(web, kScheme, Callbacks::scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  // Windows open dark until the page says otherwise.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

  // A window that fails is logged and the rest are still created.
  for (const auto& definition : manifest::startup_windows()) {
    if (auto created = create_on_main(definition); !created) {
      logging::error(kTarget, "ウィンドウ作成失敗: " + created.error());
    }
  }
  running_ = true;
  // An exit asked for while the startup windows were being made finds no loop to quit, so it is
  // honoured here by not starting one.
  if (!exiting_) gtk_main();
  running_ = false;
  // From here on_main and waiting file dialogs give up instead of waiting for a loop that no
  // longer runs.
  stopped_.store(true);
  // Must come before the windows are destroyed, because it asks each widget whether it is visible.
  save_geometry();
  // Windows left open go without running the destroy reactions.
  for (auto& [label, window] : windows_) {
    // Otherwise destroying the widget would call window_destroyed, which erases from windows_
    // while this loop is walking it.
    g_signal_handlers_disconnect_by_data(window->widget, window.get());
    gtk_widget_destroy(window->widget);
  }
  windows_.clear();
  return exit_code_;
}

void GtkShell::exit_app(int code) {
  post_to_main([this, code] {
    // The first exit decides the code. After exit_app(3), the call made when the last window
    // closes changes nothing.
    if (exiting_) return;
    exiting_ = true;
    exit_code_ = code;
    if (running_) gtk_main_quit();
  });
}

Status GtkShell::create_window(const manifest::WindowDefinition& definition) {
  return on_main([&] { return create_on_main(definition); });
}

// Builds a window and its view; must run on the GTK thread. The Window enters windows_ at the very
// end, so until then find() does not know the label and deliver() drops what is sent to it.
Status GtkShell::create_on_main(const manifest::WindowDefinition& definition) {
  if (find(definition.label) != nullptr) {
    return tl::unexpected("a window with the label `" + definition.label + "` already exists");
  }
  auto window = std::make_unique<Window>();
  window->shell = this;
  window->label = definition.label;
  window->definition = definition;
  // The injected script carries this value and handle_message compares it with each message, so
  // both must come from the same Window.
  window->nonce = random_nonce();

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Limits the script to pages of our scheme. It runs in the top frame at document start, so it is
  // in place before the page's own scripts.
  const gchar* allow[] = {"tarn://*/*", nullptr};
  WebKitUserScript* script = webkit_user_script_new(desktop_page_script(definition.label, window->nonce).c_str(),
                                                    WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // Connected before the handler is registered so that no early message is missed. The part after
  // "::" must equal the registered name.
  g_signal_connect(content, "script-message-received::tarn", G_CALLBACK(Callbacks::message), window.get());
  webkit_user_content_manager_register_script_message_handler(content, "tarn");

  window->view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  // The view holds its own reference to the content manager.
  g_object_unref(content);
  const GdkRGBA background = parse_colour(definition.background);
  webkit_web_view_set_background_color(window->view, &background);
  g_signal_connect(window->view, "decide-policy", G_CALLBACK(Callbacks::decide_policy), window.get());
  g_signal_connect(window->view, "load-changed", G_CALLBACK(Callbacks::load_changed), window.get());
  // The view fills the window, so file drags arrive at it and not at the outer widget. These
  // handlers run ahead of the view's built-in ones.
  g_signal_connect(window->view, "drag-motion", G_CALLBACK(Callbacks::drag_motion), window.get());
  g_signal_connect(window->view, "drag-leave", G_CALLBACK(Callbacks::drag_leave), window.get());
  g_signal_connect(window->view, "drag-drop", G_CALLBACK(Callbacks::drag_drop), window.get());
  g_signal_connect(window->view, "drag-data-received", G_CALLBACK(Callbacks::drag_data_received), window.get());

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window->widget = widget;
  gtk_window_set_title(GTK_WINDOW(widget), definition.title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(widget), definition.decorated);
  gtk_window_set_resizable(GTK_WINDOW(widget), definition.resizable);
  int width = definition.size.width, height = definition.size.height;
  const platform::WindowGeometry* saved = nullptr;
  if (definition.keep_geometry) {
    auto it = geometry_.find(definition.label);
    if (it != geometry_.end()) saved = &it->second;
  }
  // The minimum is used twice: as a hint to the window manager and as an input to restored_size,
  // so a saved size is weighed against the same limit.
  std::optional<platform::Size2> minimum;
  if (definition.min_size) {
    minimum = platform::Size2{static_cast<uint32_t>(definition.min_size->width),
                              static_cast<uint32_t>(definition.min_size->height)};
    GdkGeometry hints{};
    hints.min_width = definition.min_size->width;
    hints.min_height = definition.min_size->height;
    gtk_window_set_geometry_hints(GTK_WINDOW(widget), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (saved != nullptr) {
    const auto size = platform::restored_size(*saved, {static_cast<uint32_t>(width), static_cast<uint32_t>(height)},
                                              minimum);
    width = static_cast<int>(size.width);
    height = static_cast<int>(size.height);
    gtk_window_move(GTK_WINDOW(widget), saved->x, saved->y);
    if (saved->maximized) gtk_window_maximize(GTK_WINDOW(widget));
    if (saved->fullscreen) gtk_window_fullscreen(GTK_WINDOW(widget));
    // remember_geometry records nothing while a window is maximised or fullscreen. Starting from
    // the saved values keeps the normal position and size for the next run even if this window
    // never leaves that state.
    window->geometry = *saved;
  }
  // GTK sizes a window that cannot be resized by what its content requests and ignores the default
  // size, hence the size request.
  if (definition.resizable) {
    gtk_window_set_default_size(GTK_WINDOW(widget), width, height);
  } else {
    gtk_widget_set_size_request(widget, width, height);
  }
  if (definition.centered) gtk_window_set_position(GTK_WINDOW(widget), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(window->view));
  gtk_widget_show(GTK_WIDGET(window->view));

  g_signal_connect(widget, "delete-event", G_CALLBACK(Callbacks::delete_event), window.get());
  g_signal_connect(widget, "destroy", G_CALLBACK(Callbacks::destroyed), window.get());
  // Without this handler or a saved entry, geometry.width stays 0, which window_destroyed reads as
  // nothing to save.
  if (definition.keep_geometry) {
    g_signal_connect(widget, "configure-event", G_CALLBACK(Callbacks::configure), window.get());
  }
  g_signal_connect(widget, "window-state-event", G_CALLBACK(Callbacks::window_state), window.get());
  // On the outer widget, unlike the drop handlers, because start_drag uses that widget as the drag
  // source.
  g_signal_connect(widget, "drag-data-get", G_CALLBACK(Callbacks::drag_data_get), window.get());

  webkit_web_view_load_uri(window->view, (std::string(kOrigin) + definition.page).c_str());
  // The native window exists from the start (hidden), so the window system knows it by its title.
  gtk_widget_realize(widget);
  // Kept so that set_dark_appearance can put this look back after it changes the application-wide
  // setting.
  window->dark = definition.dark;
  set_theme_variant(widget, definition.dark);
  if (definition.visible) gtk_window_present(GTK_WINDOW(widget));
  // Moving the unique_ptr leaves the Window at the same address, so the pointers given to the
  // signal handlers above stay valid.
  windows_.emplace(definition.label, std::move(window));
  return {};
}

// Runs `work` on the GTK thread with the window found there. An unknown label is an error and
// `work` is not called; on_main's own errors come back the same way.
Status GtkShell::with_window(std::string_view label, const std::function<void(Window*)>& work) {
  return on_main([&]() -> Status {
    Window* w = find(label);
    if (w == nullptr) return tl::unexpected("window not found: " + std::string(label));
    work(w);
    return {};
  });
}

// Also false when the window thread has stopped or did not answer in time, so false does not prove
// that the label is free.
bool GtkShell::has_window(std::string_view label) {
  bool found = false;
  (void)on_main([&]() -> Status {
    found = find(label) != nullptr;
    return {};
  });
  return found;
}

Status GtkShell::show_window(std::string_view label) {
  return with_window(label, [&](Window* w) { gtk_widget_show(w->widget); });
}

// A hidden or minimised window is left alone and the call still succeeds.
Status GtkShell::focus_window(std::string_view label) {
  // Only a visible window that is not minimised is brought forward.
  return with_window(label, [&](Window* w) {
    if (gtk_widget_get_visible(w->widget) && !w->minimized) gtk_window_present(GTK_WINDOW(w->widget));
  });
}

Status GtkShell::unminimize_window(std::string_view label) {
  return with_window(label, [&](Window* w) { gtk_window_deiconify(GTK_WINDOW(w->widget)); });
}

// Destroying the widget directly skips delete_event, so the page is not asked again; this is how a
// page that held back a close finally lets its window go. The destroy signal then removes the
// Window, so `w` is dead afterwards.
Status GtkShell::close_window(std::string_view label) {
  return with_window(label, [&](Window* w) { gtk_widget_destroy(w->widget); });
}

Status GtkShell::set_window_title(std::string_view label, std::string_view title) {
  // c_str() needs a terminated string, which a string_view does not promise.
  const std::string text(title);
  return with_window(label, [&](Window* w) { gtk_window_set_title(GTK_WINDOW(w->widget), text.c_str()); });
}

Status GtkShell::unmaximize_window(std::string_view label) {
  return with_window(label, [&](Window* w) { gtk_window_unmaximize(GTK_WINDOW(w->widget)); });
}

Status GtkShell::set_window_size(std::string_view label, manifest::WindowSize size) {
  return with_window(label, [&](Window* w) { gtk_window_resize(GTK_WINDOW(w->widget), size.width, size.height); });
}

Status GtkShell::start_drag(std::string_view label, const std::vector<std::string>& paths) {
  return with_window(label, [&](Window* w) {
    {
      // Copied before the drag begins, because the target may ask for the data after the caller's
      // vector is gone. A later drag replaces the list.
      w->drag_out = paths;
      GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
      gtk_target_list_add_uri_targets(targets, 0);
      gtk_drag_source_set(w->widget, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
      // Returns a copy of the event being handled, or null when there is none, so it is freed here
      // once the drag has begun.
      GdkEvent* event = gtk_get_current_event();
      gtk_drag_begin_with_coordinates(w->widget, targets, GDK_ACTION_COPY, 1, event, -1, -1);
      if (event != nullptr) gdk_event_free(event);
      gtk_target_list_unref(targets);
    }
  });
}

Result<bool> GtkShell::is_window_visible(std::string_view label) {
  // The lambda may write to this local by reference because on_main does not return while the work
  // can still run. The other queries below rely on the same promise.
  bool visible = false;
  auto done = on_main([&]() -> Status {
    Window* w = find(label);
    if (w == nullptr) return tl::unexpected("window not found: " + std::string(label));
    visible = gtk_widget_get_visible(w->widget);
    return {};
  });
  if (!done) return tl::unexpected(done.error());
  return visible;
}

Result<bool> GtkShell::is_window_maximized(std::string_view label) {
  bool maximized = false;
  auto done = on_main([&]() -> Status {
    Window* w = find(label);
    if (w == nullptr) return tl::unexpected("window not found: " + std::string(label));
    // Asks GTK itself and not the cached flag, which changes only when a state event arrives.
    maximized = gtk_window_is_maximized(GTK_WINDOW(w->widget));
    return {};
  });
  if (!done) return tl::unexpected(done.error());
  return maximized;
}

Result<std::string> GtkShell::window_title(std::string_view label) {
  std::string title;
  auto done = on_main([&]() -> Status {
    Window* w = find(label);
    if (w == nullptr) return tl::unexpected("window not found: " + std::string(label));
    const gchar* text = gtk_window_get_title(GTK_WINDOW(w->widget));
    // A window without a title gives null, which a std::string must not be assigned from.
    title = text == nullptr ? "" : text;
    return {};
  });
  if (!done) return tl::unexpected(done.error());
  return title;
}

// Called off the window thread, this waits for the script to finish and returns its error. On the
// window thread, success means no more than that the script was sent.
Status GtkShell::eval_script(std::string_view label, std::string_view script) {
  const std::string text(script);
  if (g_main_context_is_owner(g_main_context_default())) {
    // On the window thread nothing may wait for the page: the script is sent and not awaited.
    Window* w = find(label);
    if (w == nullptr) return tl::unexpected("window not found: " + std::string(label));
    webkit_web_view_evaluate_javascript(w->view, text.c_str(), static_cast<gssize>(text.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
  }
  // Shared because this function may give up waiting before WebKit calls back; the holder then
  // keeps the promise alive for that late answer.
  auto result = std::make_shared<std::promise<Status>>();
  auto future = result->get_future();
  auto started = on_main([&]() -> Status {
    Window* w = find(label);
    if (w == nullptr) return tl::unexpected("window not found: " + std::string(label));
    auto* holder = new std::shared_ptr<std::promise<Status>>(result);
    webkit_web_view_evaluate_javascript(
        w->view, text.c_str(), static_cast<gssize>(text.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* promise = static_cast<std::shared_ptr<std::promise<Status>>*>(data);
          GError* error = nullptr;
          // On failure the value is null and `error` is set. The script's result is released
          // unread, as callers learn just whether it ran.
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
          if (value != nullptr) g_object_unref(value);
          if (error != nullptr) {
            (*promise)->set_value(tl::unexpected(std::string(error->message)));
            g_error_free(error);
          } else {
            (*promise)->set_value(Status{});
          }
          // Frees the holder, not the promise itself, which lives on while the waiting caller
          // still shares it.
          delete promise;
        },
        holder);
    return {};
  });
  if (!started) return started;
  // This wait comes on top of the one in on_main, so with a limit of 2 s a call can take about 4
  // s. Running out of time does not stop the script.
  if (future.wait_for(main_thread_wait_) != std::future_status::ready) {
    return tl::unexpected(std::string("the page did not answer"));
  }
  return future.get();
}

// Runs a script in a window's page without waiting. Generation 0 means whichever page is loaded;
// any other value must match, so a reply for generation 3 is dropped once the page is at 4. A
// window that has gone drops it too.
void GtkShell::deliver(std::string_view label, uint64_t generation, std::string script) {
  post_to_main([this, label = std::string(label), generation, script = std::move(script)] {
    Window* w = find(label);
    if (w == nullptr || (generation != 0 && w->generation != generation)) return;
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

// Uses generation 0, so an event reaches the page loaded when the script runs, even if it was sent
// during the one before.
void GtkShell::emit_to(std::string_view window, std::string_view event, std::string_view payload) {
  deliver(window, 0, event_script(event, payload));
}

void GtkShell::send_channel(std::string_view window, uint64_t channel_id, uint64_t index, std::string_view message) {
  deliver(window, 0, channel_script(channel_id, index, message));
}

// Turns a page's message into a command call. A message that cannot be read, or that fails the
// checks below, is dropped without an answer.
void GtkShell::handle_message(Window& window, std::string text) {
  auto message = read_page_message(std::move(text));
  if (!message) return;
  // Only the script we injected into our own top frame knows the secret, and only
  // pages of the private scheme may call at all.
  const char* uri = webkit_web_view_get_uri(window.view);
  if (message->nonce != window.nonce) return;
  if (uri == nullptr || !starts_with(uri, kOrigin)) return;
  // Label and generation are copied because the reply may come after the window has gone. The
  // reply finds the window again by label, and it may come from any thread since deliver() posts
  // to this one.
  const std::string label = window.label;
  const uint64_t generation = window.generation;

  commands::CommandCall call;
  call.name = std::move(message->command);
  call.args = std::move(message->args);
  call.window = label;
  call.reply = std::make_shared<commands::Reply>(
      [this, label, generation, id = message->id](bool ok, std::string reply_text) {
        deliver(label, generation, reply_script(id, ok, reply_text));
      });
  if (manifest::is_shell_operation(call.name)) {
    commands::dispatch_shell_operation(ctx_, std::move(call), true);
    return;
  }
  // `call` is moved away in the dispatch, so the name and the reply are kept for the case where no
  // command of that name exists. Without that answer the page would wait on it forever.
  const std::string name = call.name;
  auto reply = call.reply;
  if (!commands::dispatch_command(ctx_, std::move(call)))
    reply->err(commands::AppError::text(commands::command_not_found(name)));
}

void GtkShell::remember_geometry(Window& window) {
  // The size of a maximised window would overwrite the normal one, and leaving that state after a
  // restart would then have no smaller size to return to.
  if (window.maximized || window.fullscreen) return;
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(GTK_WINDOW(window.widget), &x, &y);
  gtk_window_get_size(GTK_WINDOW(window.widget), &width, &height);
  window.geometry.x = x;
  window.geometry.y = y;
  // A negative value turned into uint32_t would wrap to billions, so it becomes 0 first.
  window.geometry.width = static_cast<uint32_t>(std::max(width, 0));
  window.geometry.height = static_cast<uint32_t>(std::max(height, 0));
}

void GtkShell::save_geometry() {
  if (geometry_file_.empty()) return;
  for (auto& [label, window] : windows_) {
    // A hidden window keeps its earlier entry. Entries for windows that are not open are written
    // back as they were read.
    if (window->definition.keep_geometry && gtk_widget_get_visible(window->widget)) geometry_[label] = window->geometry;
  }
  if (auto written = platform::write_window_geometry(geometry_file_, geometry_); !written) {
    logging::warn(kTarget, "ウィンドウ状態の保存に失敗: " + written.error().to_string());
  }
}

void GtkShell::window_destroyed(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // `label` refers to a string inside this Window, so the object is held in a local until the
  // function ends. Freeing it at the erase would leave the later steps with a dangling name.
  std::unique_ptr<Window> window = std::move(it->second);
  // Erased before save_geometry, which would otherwise query the widget that is being destroyed.
  windows_.erase(it);
  if (window->definition.keep_geometry && window->geometry.width > 0) {
    geometry_[label] = window->geometry;
    save_geometry();
  }
  if (auto listeners = ctx_.state<commands::EventListeners>("listeners", "close"); listeners) {
    (*listeners)->forget_window(label);
  }
  // Runs after the window has left the map, so code reacting to the event no longer finds it by
  // label.
  commands::handle_window_destroyed(ctx_, label);
  // The application ends with its last window.
  if (windows_.empty()) exit_app(exit_code_);
}

// Null when there is no main window or the window thread did not answer. The window may close
// after this returns, which is why the dialog code compares the handle with the current main
// window before using it.
void* GtkShell::main_window_handle() {
  void* handle = nullptr;
  (void)with_window(manifest::kMainLabel, [&](Window* w) { handle = w->widget; });
  return handle;
}

Result<platform::DialogAnswer> GtkShell::run_file_dialog(const platform::FileDialogRequest& request) {
  const DialogHost host{[this](std::function<void()> work) { post_to_main(std::move(work)); },
                        [this]() -> void* {
                          // Looked up without on_main, since the dialog code calls this from its
                          // job on the GTK thread.
                          Window* main = find(manifest::kMainLabel);
                          return main ? main->widget : nullptr;
                        },
                        [this] { return stopped_.load(); }};
  return run_native_dialog(host, request);
}

void GtkShell::set_dark_appearance(bool dark) {
  (void)on_main([&]() -> Status {
    // GTK hands the application's look to every window when it changes, so each
    // window's own look (the help window keeps the one it opened with) goes back after.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
    // Only the main window takes the new look as its own. With a dark help window and `dark`
    // false, the loop below gives the main window the light variant and the help window the dark
    // one again.
    if (Window* main = find(manifest::kMainLabel); main != nullptr) main->dark = dark;
    for (auto& [label, window] : windows_) set_theme_variant(window->widget, window->dark);
    return {};
  });
}

// Reads the keyboard's state at this moment, not that of a past event. Without a display or an
// answer from the window thread it reports false.
bool GtkShell::control_key_held() {
  bool held = false;
  (void)on_main([&]() -> Status {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return {};
    const guint state = gdk_keymap_get_modifier_state(gdk_keymap_get_for_display(display));
    held = (state & GDK_CONTROL_MASK) != 0;
    return {};
  });
  return held;
}

Status GtkShell::copy_files_to_clipboard(const std::vector<std::string>& paths) {
  return on_main([&]() -> Status {
    auto* payload = new ClipboardPayload{platform::clipboard_files(paths), {}};
    // The plain text has one path per line with no newline at the end: "/a" and "/b" become
    // "/a\n/b".
    for (const auto& p : paths) payload->plain += (payload->plain.empty() ? "" : "\n") + p;
    static const GtkTargetEntry kTargets[] = {
        {const_cast<gchar*>("text/uri-list"), 0, 0},
        {const_cast<gchar*>("x-special/gnome-copied-files"), 0, 1},
        {const_cast<gchar*>("text/plain;charset=utf-8"), 0, 2},
    };
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // On success the clipboard owns the payload. On failure GTK does not call the clear callback,
    // so it is deleted here.
    if (!gtk_clipboard_set_with_data(clipboard, kTargets, G_N_ELEMENTS(kTargets), Callbacks::clipboard_get,
                                     Callbacks::clipboard_clear, payload)) {
      delete payload;
      return tl::unexpected(std::string("the clipboard refused the files"));
    }
    // A null list stands for all the formats, so a clipboard manager may keep the copied files
    // after the application exits.
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    return {};
  });
}

Result<std::string> GtkShell::read_clipboard_text() {
  std::string text;
  auto done = on_main([&]() -> Status {
    // GTK runs the main loop while it waits for the text's owner, so other handlers can run and
    // windows can close before this returns. Null means there is no text and gives an empty
    // string, not an error.
    gchar* value = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (value != nullptr) text = value;
    g_free(value);
    return {};
  });
  if (!done) return tl::unexpected(done.error());
  return text;
}

Status GtkShell::write_clipboard_text(std::string_view text) {
  const std::string value(text);
  return on_main([&]() -> Status {
    // The length is given in bytes, as GTK expects for UTF-8 text.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), value.c_str(), static_cast<gint>(value.size()));
    return {};
  });
}

}  // namespace tarn2::shell::gtk
