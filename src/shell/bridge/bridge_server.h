#pragma once
// The loopback shell: serves the embedded page on 127.0.0.1, answers
// POST /invoke/<command> through the dispatcher and streams events as
// Server-Sent Events. Every request must carry the run's token and a loopback
// Host, so that neither another machine nor a web page in a browser can use it.
// A loopback door is a web door: every request that acts (calls, drops, closes,
// dialog answers, events sent, the model read) carries the token in its
// X-Tarn-Token header. The token as a cookie or in the address, which a browser
// sends by itself, only fetches the page's files and its event stream, and a
// request that a browser marks as coming from another origin is refused, even
// from another port of 127.0.0.1. A local process that has no token, or that is
// slow or greedy, is held off at the door (http_front.h): limits on heads,
// bodies, connections and event streams.
// It keeps a model of the application's windows (title, shown, closed) that
// tests read with GET /windows and drive with POST /windows/<label>/drop and
// POST /windows/<label>/close, as a user would by dropping files or closing.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/app_context.h"
#include "app/shell.h"
#include "manifest/embedded_files.h"
#include "shell/bridge/bridge_dialogs.h"
#include "shell/bridge/event_streams.h"
#include "shell/bridge/http_front.h"

namespace tarn2::shell::bridge {

// The limits of the door and of the event streams; the defaults are the bridge's.
struct BridgeLimits {
  FrontLimits front;
  StreamLimits streams;
};

// The limits with some replaced from text such as "head_timeout_ms=500,max_unread=65536"
// (the keys: head_timeout_ms, io_timeout_ms, transfer_grace_ms, min_transfer_rate,
// max_unread, door_body_max, slow_reader_patience_ms); nothing when the text names an unknown key or a bad number.
// Tests use it to reach the limits in moments instead of minutes.
std::optional<BridgeLimits> limits_from_text(std::string_view text, BridgeLimits limits = {});

// A random token of 32 hexadecimal digits.
std::string random_token();

class BridgeServer : public Shell {
 public:
  // Answers the raw request target with a file whose views stay valid while the server lives.
  using FileServer = std::function<manifest::ServedFile(const std::string& target)>;

  BridgeServer(commands::AppContext& ctx, std::string token, BridgeLimits limits = {});
  ~BridgeServer() override;

  // Serves files through `files` (the embedded table by default).
  void set_file_server(FileServer files) { files_ = std::move(files); }

  // Binds 127.0.0.1:port (0 picks a free one); returns the bound port or -1.
  int bind(int port);
  // Serves until stop(); call from one thread.
  void listen();
  void stop();

  const std::string& token() const { return token_; }

  void emit_to(std::string_view window, std::string_view event, std::string_view payload) override;
  void send_channel(std::string_view window, uint64_t channel_id, uint64_t index, std::string_view message) override;

  // The window model.
  bool has_window(std::string_view label) override;
  Status create_window(const manifest::WindowDefinition& definition) override;
  Status show_window(std::string_view label) override;
  Status focus_window(std::string_view label) override;
  Status unminimize_window(std::string_view label) override;
  Status close_window(std::string_view label) override;
  Result<bool> is_window_visible(std::string_view label) override;
  Status eval_script(std::string_view label, std::string_view script) override;
  Status set_window_title(std::string_view label, std::string_view title) override;
  Result<std::string> window_title(std::string_view label) override;
  Result<bool> is_window_maximized(std::string_view label) override;
  Status unmaximize_window(std::string_view label) override;
  Status set_window_size(std::string_view label, manifest::WindowSize size) override;
  void set_dark_appearance(bool dark) override;
  void exit_app(int code) override;
  Status write_clipboard_text(std::string_view text) override;
  Result<std::string> read_clipboard_text() override;
  Status copy_files_to_clipboard(const std::vector<std::string>& paths) override;
  Status start_drag(std::string_view label, const std::vector<std::string>& paths) override;
  Result<platform::DialogAnswer> run_file_dialog(const platform::FileDialogRequest& request) override {
    return dialogs_.run(request);
  }

  // The model as JSON: {"windows": [...], "darkAppearance": b, "exitCode": n|null, "clipboard": ...}.
  support::Json windows_json();

 private:
  struct WindowModel {
    manifest::WindowDefinition definition;
    std::string title;
    bool shown = false;
    bool closed = false;
    bool focused = false;
    bool maximized = false;
    bool minimized = false;
    manifest::WindowSize size;
    std::vector<std::string> evaluated;             // scripts the back end ran in the page
    std::vector<std::vector<std::string>> dragged;  // files dragged out of the window
  };

  // What a request carries of the token: nothing, what a browser sends by itself
  // (the cookie, or the page's start address), or the header of a call.
  enum class Credential { None, Browser, Header };

  // Whether a request head may come in, and how: refused, an event stream, or a request.
  Admission admit(const RequestHead& head);
  Credential credential(const RequestHead& head) const;
  // The page's own files and its event stream: all that the browser fetches by itself.
  // `path` is the head's routed path.
  static bool page_fetch(const RequestHead& head, std::string_view path);
  void serve_file(const httplib::Request& req, httplib::Response& res);
  void publish(std::string_view window, const std::string& data);
  void publish_frame(std::string_view window, const std::string& frame);
  // A user closing the window: the page decides when it listens for the request.
  support::Json request_close(const std::string& label);
  WindowModel* find_open(std::string_view label);  // call with windows_mutex_ held
  // Runs `change` on the open window under the model's lock, or fails when there is none.
  Status with_model(std::string_view label, const std::function<void(WindowModel*)>& change);
  // A command's call as it came (the body as sent, the X-Tarn-Window header, empty
  // for the main window): the reply, {"ok": ...} or {"err": ...}.
  CallReply call(const std::string& command, std::string body, std::string window);
  CallReply invoke(const std::string& command, std::string body, const std::string& window);
  std::string injected_script(const std::string& window) const;
  std::string cookie_name() const;

  commands::AppContext& ctx_;
  std::string token_;
  int port_ = 0;
  FileServer files_;
  std::unique_ptr<RequestProcessor> server_;
  std::unique_ptr<EventStreams> streams_;
  std::unique_ptr<HttpFront> front_;
  std::mutex in_call_mutex_;  // in-call commands run one at a time, as on a main thread
  std::mutex windows_mutex_;
  std::map<std::string, WindowModel, std::less<>> windows_;
  bool dark_appearance_ = true;
  std::optional<int> exit_code_;
  std::string clipboard_text_;
  std::vector<std::string> clipboard_files_;
  BridgeDialogs dialogs_;  // file dialogs, answered over GET /dialogs and POST /dialogs/answer
};

}  // namespace tarn2::shell::bridge
