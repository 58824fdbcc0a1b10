#include "shell/bridge/bridge_server.h"

#include <httplib.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <random>

#include <unistd.h>

#include "commands/dispatcher.h"
#include "commands/window.h"
#include "logging.h"
#include "manifest/embedded_files.h"
#include "manifest/permissions.h"
#include "platform/file_uris.h"
#include "shell/bridge/event_streams.h"
#include "shell/bridge/request_head.h"
#include "shell/page_script.h"
#include "support/json_codec.h"
#include "support/json_object_text.h"
#include "support/json_reader.h"

namespace tarn2::shell::bridge {

namespace {

constexpr const char* kTarget = "tarn2::shell::bridge";
// Where a command's call is posted: the rest of the path names the command.
constexpr std::string_view kInvoke = "/invoke/";

// Compares without an early exit, so the time taken tells nothing about the token.
bool same_secret(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool valid_label(const std::string& label) {
  if (label.empty() || label.size() > 64) return false;
  for (char c : label) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
  }
  return true;
}

// With TARN2_BRIDGE_RECORD set, every invocation is appended as one line
// {"command", "body", "reply"} (the exact request and reply texts, kept as strings)
// to the file named by it with "." and the process id added, one file per run.
// Tools use it to build tables of real traffic for replay.
const char* record_target() {
  static const char* target = std::getenv("TARN2_BRIDGE_RECORD");
  return target;
}

bool recording() { return record_target() != nullptr && *record_target() != '\0'; }

void record_invocation(const std::string& command, const std::string& body, const std::string& reply) {
  const char* target = record_target();
  static std::mutex mutex;
  support::JsonOut out(false);
  out.begin_object();
  out.key("command");
  out.string(command);
  out.key("body");
  out.string(body);
  out.key("reply");
  out.string(reply);
  out.end_object();
  static const std::string path = std::string(target) + "." + std::to_string(::getpid());
  std::lock_guard lock(mutex);
  std::ofstream file(path, std::ios::app | std::ios::binary);
  file << out.text() << '\n';
}

manifest::ServedFile serve_embedded_file(const std::string& target) {
  return manifest::serve_embedded(manifest::embedded_file_table(), target);
}

// Sends `bytes` as they are, `keep` holding them while they go. Through a content
// provider of known length, which the HTTP library passes on untouched: a body set
// directly it compresses again on every request whose type is text and whose client
// offers an encoding (0.8 s for the page's script in Brotli).
void send_as_is(httplib::Response& res, std::string_view bytes, const std::string& type,
                std::shared_ptr<const std::string> keep = nullptr) {
  if (bytes.empty()) {
    res.set_content(std::string(), type);
    return;
  }
  res.set_content_provider(bytes.size(), type,
                           [bytes, keep = std::move(keep)](size_t offset, size_t length, httplib::DataSink& sink) {
                             return sink.write(bytes.data() + offset, std::min(length, bytes.size() - offset));
                           });
}

std::vector<std::string_view> header_values(const httplib::Request& req, const std::string& name) {
  std::vector<std::string_view> values;
  auto [begin, end] = req.headers.equal_range(name);
  for (auto it = begin; it != end; ++it) values.emplace_back(it->second);
  return values;
}

}  // namespace

std::optional<BridgeLimits> limits_from_text(std::string_view text, BridgeLimits limits) {
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const size_t equals = item.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view key = item.substr(0, equals);
    const std::string_view digits = item.substr(equals + 1);
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    const auto ms = std::chrono::milliseconds(value);
    FrontLimits& f = limits.front;
    if (key == "head_timeout_ms") f.head_timeout = ms;
    else if (key == "io_timeout_ms") f.io_timeout = ms;
    else if (key == "transfer_grace_ms") f.transfer_grace = ms;
    else if (key == "min_transfer_rate") f.min_transfer_rate = value;
    else if (key == "max_unread") f.max_unread = value;
    else if (key == "door_body_max") f.door_body_max = value;
    else if (key == "slow_reader_patience_ms") f.slow_reader_patience = ms;
    else return std::nullopt;
  }
  return limits;
}

std::string random_token() {
  std::random_device device;
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 8; ++i) {
    uint32_t v = device();
    for (int k = 0; k < 4; ++k) {
      token.push_back(kHex[v & 0xF]);
      v >>= 4;
    }
  }
  return token;
}

BridgeServer::BridgeServer(commands::AppContext& ctx, std::string token, BridgeLimits limits)
    : ctx_(ctx),
      token_(std::move(token)),
      files_(serve_embedded_file),
      server_(std::make_unique<RequestProcessor>()),
      streams_(std::make_unique<EventStreams>(limits.streams)) {
  // The windows the desktop shell would create at start, hidden.
  for (const auto& definition : manifest::startup_windows()) (void)create_window(definition);

  front_ = std::make_unique<HttpFront>(
      limits.front, [this](const RequestHead& head) { return admit(head); },
      [this](int fd, const std::string& window) { return streams_->add(fd, window); },
      [this](const std::string& command, std::string body, const std::string& window) {
        return call(command, std::move(body), window);
      },
      *server_);

  // A call whose body comes chunked, which the door leaves to the HTTP library.
  server_->Post(R"(/invoke/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    std::string window = req.get_header_value("X-Tarn-Window");
    // The body is handed over, not copied.
    std::string body = std::move(const_cast<httplib::Request&>(req).body);
    // Moved into the response, so the answer is held once while its reader takes it. Not
    // through a content provider: the server stops writing those once it begins to stop,
    // and a call still waiting at shutdown must get its error whole.
    res.body = call(req.matches[1], std::move(body), window).joined();
    res.set_header("Content-Type", kJsonReplyType);
  });

  // A page sends an event to another window (the main page tells the help window its theme).
  server_->Post("/emit", [this](const httplib::Request& req, httplib::Response& res) {
    auto read = [](const support::JsonObjectText& body) -> std::optional<std::array<std::string, 3>> {
      const auto* window = body.find("window");
      const auto* event = body.find("event");
      if (window == nullptr || event == nullptr) return std::nullopt;
      std::array<std::string, 3> out{"", "", "null"};
      auto w = body.reader_at(*window);
      auto e = body.reader_at(*event);
      if (!support::Codec<std::string>::read_text(w, out[0]) || !support::Codec<std::string>::read_text(e, out[1]))
        return std::nullopt;
      if (const auto* payload = body.find("payload")) {
        out[2].clear();
        auto p = body.reader_at(*payload);
        if (!support::read_compact_value(p, out[2])) return std::nullopt;
      }
      return out;
    };
    auto body = support::JsonObjectText::check(req.body);
    auto fields = body ? read(*body) : std::nullopt;
    if (!fields) {
      res.status = 400;
      res.set_content("expected {\"window\", \"event\", \"payload\"}", "text/plain");
      return;
    }
    emit_to((*fields)[0], (*fields)[1], (*fields)[2]);
    res.set_content("null", kJsonReplyType);
  });

  server_->Get("/windows", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(support::write_compact(windows_json()), kJsonReplyType);
  });

  // Files dropped on a window, delivered to its page with their paths.
  server_->Post(R"(/windows/([A-Za-z0-9_-]+)/drop)", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string label = req.matches[1];
    auto body = support::parse_json_text(req.body);
    std::vector<std::string> paths;
    bool valid = body && body->is_object() && body->contains("paths") && (*body)["paths"].is_array();
    if (valid) {
      for (const auto& p : (*body)["paths"]) {
        if (!p.is_string()) valid = false;
        else paths.push_back(p.get<std::string>());
      }
    } else if (body && body->is_object() && body->contains("uris") && (*body)["uris"].is_string()) {
      // A "text/uri-list" as a desktop drop carries it: its addresses may name files
      // whose names are not UTF-8, which JSON text cannot.
      paths = platform::uri_list_to_paths((*body)["uris"].get<std::string>());
      valid = true;
    }
    if (!valid) {
      res.status = 400;
      res.set_content("expected {\"paths\": [text, ...]} or {\"uris\": text/uri-list}", "text/plain");
      return;
    }
    if (!has_window(label)) {
      res.status = 404;
      res.set_content("window not found: " + label, "text/plain");
      return;
    }
    emit_to(label, commands::kDragDropEvent, commands::drag_drop_payload(paths, 0, 0));
    res.set_content("null", kJsonReplyType);
  });

  // The user closes a window (its close button).
  server_->Post(R"(/windows/([A-Za-z0-9_-]+)/close)", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string label = req.matches[1];
    if (!has_window(label)) {
      res.status = 404;
      res.set_content("window not found: " + label, "text/plain");
      return;
    }
    res.set_content(support::write_compact(request_close(label)), kJsonReplyType);
  });

  dialogs_.install_routes(*server_);

  server_->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { serve_file(req, res); });
}

void BridgeServer::serve_file(const httplib::Request& req, httplib::Response& res) {
  // The raw target: the lookup decodes percent-escapes and drops the query itself.
  const manifest::ServedFile file = files_(req.target);
  res.status = file.status;
  if (file.content_type.rfind("text/html", 0) == 0) {
    // The page reaches the back end through the same global interface the desktop
    // shell injects; it goes in before any page script, with the token its calls carry.
    std::string window = req.has_param("window") ? req.get_param_value("window") : "main";
    if (!valid_label(window)) window = "main";
    auto page = std::make_shared<std::string>(file.body);
    const size_t head = page->find("<head>");
    page->insert(head == std::string::npos ? 0 : head + 6, "<script>" + injected_script(window) + "</script>");
    // Sub-resources (scripts, pictures) and the event stream are fetched by the browser
    // without our header, so the token also travels as a strict same-site cookie, named
    // per port because cookies of one host are shared by all its ports. It fetches
    // nothing else.
    res.set_header("Set-Cookie", cookie_name() + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");
    res.set_header("Cache-Control", "no-store");
    send_as_is(res, *page, file.content_type, page);
    return;
  }
  // Stored compressed at build time: a client that takes Brotli gets those bytes, any
  // other the bytes decompressed once for all requests.
  res.set_header("Vary", "Accept-Encoding");
  if (!file.brotli.empty() && accepts_encoding(header_values(req, "Accept-Encoding"), "br")) {
    res.set_header("Content-Encoding", "br");
    send_as_is(res, {reinterpret_cast<const char*>(file.brotli.data()), file.brotli.size()}, file.content_type);
    return;
  }
  send_as_is(res, file.body, file.content_type);
}

BridgeServer::~BridgeServer() { stop(); }

std::string BridgeServer::cookie_name() const { return "tarn_token_" + std::to_string(port_); }

BridgeServer::Credential BridgeServer::credential(const RequestHead& head) const {
  const auto header = head.single("X-Tarn-Token");
  if (header && same_secret(std::string(*header), token_)) return Credential::Header;
  if (const auto query = head.query("token"); query && same_secret(*query, token_)) return Credential::Browser;
  for (std::string_view cookies : head.all("Cookie")) {
    if (same_secret(cookie_value(cookies, cookie_name()), token_)) return Credential::Browser;
  }
  return Credential::None;
}

bool BridgeServer::page_fetch(const RequestHead& head, std::string_view path) {
  if (head.method != "GET" && head.method != "HEAD") return false;
  // The model's reads answer with what the page must not hand to others (the
  // clipboard, chosen paths): they are calls like any other.
  return path != "/windows" && path != "/dialogs";
}

Admission BridgeServer::admit(const RequestHead& head) {
  if (!loopback_host(head, port_) || from_another_origin(head, port_)) return Admission::refuse(403, "forbidden");
  const Credential credential = this->credential(head);
  if (credential == Credential::None) return Admission::refuse(403, "forbidden");
  // Decided on the path the router serves, decoded: "/%64ialogs" is "/dialogs".
  const auto path = head.routed_path();
  if (!path) return Admission::refuse(400, "invalid request path");
  // A browser sends the cookie for any page of this host, whatever its port: it may fetch
  // the page, never act.
  if (credential == Credential::Browser && !page_fetch(head, *path))
    return Admission::refuse(403, "forbidden: a call carries the token in X-Tarn-Token");
  if (head.method == "POST" && path->size() > kInvoke.size() && path->starts_with(kInvoke)) {
    const auto window = head.all("X-Tarn-Window");
    return Admission::call(path->substr(kInvoke.size()), window.empty() ? std::string() : std::string(window.front()));
  }
  if (head.method == "GET" && *path == "/events") {
    const std::string window = head.query("window").value_or("main");
    if (!valid_label(window)) return Admission::refuse(400, "invalid window label");
    // Made-up labels would take the places of the real windows' pages.
    if (!has_window(window)) return Admission::refuse(404, "window not found: " + window);
    return Admission::stream(window);
  }
  return Admission::process();
}

int BridgeServer::bind(int port) {
  port_ = front_->bind(port);
  return port_;
}

void BridgeServer::listen() {
  streams_->start();
  front_->run();
  streams_->stop();
}

// The streams end when listen() returns, after the door has closed.
void BridgeServer::stop() {
  dialogs_.stop();
  if (front_) front_->stop();
}

CallReply BridgeServer::call(const std::string& command, std::string body, std::string window) {
  if (window.empty()) window = "main";
  const std::string recorded = recording() ? body : std::string();
  CallReply reply = invoke(command, std::move(body), window);
  if (recording()) record_invocation(command, recorded, CallReply(reply).joined());
  return reply;
}

CallReply BridgeServer::invoke(const std::string& command, std::string body, const std::string& window) {
  // The result's text goes out as the command wrote it, framed, never copied.
  auto reply = [](bool ok, std::string text) {
    if (!ok) return CallReply{"{\"err\":", support::json_string(text), "}"};
    return CallReply{"{\"ok\":", std::move(text), "}"};
  };
  commands::CommandCall call;
  call.name = command;
  call.window = window;
  if (!body.empty()) {
    // Checked whole here; each command then reads its own keys from this text.
    auto args = support::JsonObjectText::check(std::move(body));
    if (!args) return reply(false, "invalid JSON arguments: " + args.error().to_string());
    call.args = std::move(*args);
  }
  auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto future = promise->get_future();
  call.reply = std::make_shared<commands::Reply>([promise](bool ok, std::string text) {
    promise->set_value({ok, std::move(text)});
  });
  bool handled = true;
  {
    std::lock_guard lock(in_call_mutex_);
    // Every page the bridge serves comes from the embedded files.
    if (manifest::is_shell_operation(command)) {
      commands::dispatch_shell_operation(ctx_, std::move(call), true);
    } else {
      handled = commands::dispatch_command(ctx_, std::move(call));
    }
  }
  if (!handled) return reply(false, commands::command_not_found(command));
  auto [ok, text] = future.get();
  return reply(ok, std::move(text));
}

void BridgeServer::publish(std::string_view window, const std::string& data) {
  publish_frame(window, "data: " + data + "\n\n");
}

void BridgeServer::publish_frame(std::string_view window, const std::string& frame) {
  streams_->publish(window, frame);
}

void BridgeServer::emit_to(std::string_view window, std::string_view event, std::string_view payload) {
  publish(window, event_message(event, payload));
}

void BridgeServer::send_channel(std::string_view window, uint64_t channel_id, uint64_t index,
                                std::string_view message) {
  publish(window, event_message("__channel__", channel_payload(channel_id, index, message)));
}

std::string BridgeServer::injected_script(const std::string& window) const {
  return bridge_page_script(window, token_);
}

BridgeServer::WindowModel* BridgeServer::find_open(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second.closed) return nullptr;
  return &it->second;
}

Status BridgeServer::with_model(std::string_view label, const std::function<void(WindowModel*)>& change) {
  std::lock_guard lock(windows_mutex_);
  WindowModel* w = find_open(label);
  if (w == nullptr) return tl::unexpected("window not found: " + std::string(label));
  change(w);
  return {};
}

bool BridgeServer::has_window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  return find_open(label) != nullptr;
}

Status BridgeServer::create_window(const manifest::WindowDefinition& definition) {
  std::lock_guard lock(windows_mutex_);
  if (find_open(definition.label) != nullptr) {
    return tl::unexpected("a window with the label `" + definition.label + "` already exists");
  }
  WindowModel model;
  model.definition = definition;
  model.title = definition.title;
  model.shown = definition.visible;
  model.focused = definition.visible;
  model.size = definition.size;
  windows_.insert_or_assign(definition.label, std::move(model));
  return {};
}

Status BridgeServer::show_window(std::string_view label) {
  return with_model(label, [&](WindowModel* w) { w->shown = true; });
}

Status BridgeServer::focus_window(std::string_view label) {
  return with_model(label, [&](WindowModel* w) {
    // Like a window system, only a visible, unminimised window takes the focus.
    if (w->shown && !w->minimized) {
      for (auto& [name, other] : windows_) other.focused = false;
      w->focused = true;
    }
  });
}

Status BridgeServer::unminimize_window(std::string_view label) {
  return with_model(label, [&](WindowModel* w) { w->minimized = false; });
}

Result<bool> BridgeServer::is_window_visible(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  WindowModel* w = find_open(label);
  if (w == nullptr) return tl::unexpected("window not found: " + std::string(label));
  return w->shown;
}

Status BridgeServer::eval_script(std::string_view label, std::string_view script) {
  auto recorded = with_model(label, [&](WindowModel* w) { w->evaluated.emplace_back(script); });
  if (!recorded) return recorded;
  publish_frame(label, "event: eval\ndata: " + support::json_string(script) + "\n\n");
  return {};
}

Status BridgeServer::set_window_title(std::string_view label, std::string_view title) {
  return with_model(label, [&](WindowModel* w) { w->title = std::string(title); });
}

Result<std::string> BridgeServer::window_title(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  WindowModel* w = find_open(label);
  if (w == nullptr) return tl::unexpected("window not found: " + std::string(label));
  return w->title;
}

Result<bool> BridgeServer::is_window_maximized(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  WindowModel* w = find_open(label);
  if (w == nullptr) return tl::unexpected("window not found: " + std::string(label));
  return w->maximized;
}

Status BridgeServer::unmaximize_window(std::string_view label) {
  return with_model(label, [&](WindowModel* w) { w->maximized = false; });
}

Status BridgeServer::set_window_size(std::string_view label, manifest::WindowSize size) {
  return with_model(label, [&](WindowModel* w) {
    if (w->definition.min_size) {
      size.width = std::max(size.width, w->definition.min_size->width);
      size.height = std::max(size.height, w->definition.min_size->height);
    }
    w->size = size;
  });
}

Status BridgeServer::start_drag(std::string_view label, const std::vector<std::string>& paths) {
  return with_model(label, [&](WindowModel* w) { w->dragged.push_back(paths); });
}

Status BridgeServer::close_window(std::string_view label) {
  {
    std::lock_guard lock(windows_mutex_);
    WindowModel* w = find_open(label);
    if (w == nullptr) return tl::unexpected("window not found: " + std::string(label));
    w->closed = true;
    w->shown = false;
    w->focused = false;
  }
  if (auto listeners = ctx_.state<commands::EventListeners>("listeners", "close"); listeners) {
    (*listeners)->forget_window(label);
  }
  commands::handle_window_destroyed(ctx_, label);
  // As the desktop application, which ends with its last window.
  bool any_open = false;
  {
    std::lock_guard lock(windows_mutex_);
    for (const auto& [name, window] : windows_) any_open = any_open || !window.closed;
  }
  if (!any_open) exit_app(0);
  return {};
}

support::Json BridgeServer::request_close(const std::string& label) {
  auto listeners = ctx_.state<commands::EventListeners>("listeners", "close");
  if (listeners && (*listeners)->has(label, commands::kCloseRequestedEvent)) {
    emit_to(label, commands::kCloseRequestedEvent, "null");
    return {{"closeRequested", true}};
  }
  (void)close_window(label);
  return {{"closed", true}};
}

void BridgeServer::set_dark_appearance(bool dark) {
  std::lock_guard lock(windows_mutex_);
  dark_appearance_ = dark;
}

void BridgeServer::exit_app(int code) {
  // The bridge serves on for the tests; the model records that the application would end.
  std::lock_guard lock(windows_mutex_);
  if (!exit_code_) exit_code_ = code;
}

Status BridgeServer::write_clipboard_text(std::string_view text) {
  std::lock_guard lock(windows_mutex_);
  clipboard_text_ = std::string(text);
  return {};
}

Result<std::string> BridgeServer::read_clipboard_text() {
  std::lock_guard lock(windows_mutex_);
  return clipboard_text_;
}

Status BridgeServer::copy_files_to_clipboard(const std::vector<std::string>& paths) {
  std::lock_guard lock(windows_mutex_);
  clipboard_files_ = paths;
  return {};
}

support::Json BridgeServer::windows_json() {
  std::lock_guard lock(windows_mutex_);
  support::Json list = support::Json::array();
  for (const auto& [label, w] : windows_) {
    list.push_back({{"label", label},
                    {"page", w.definition.page},
                    {"title", w.title},
                    {"shown", w.shown},
                    {"closed", w.closed},
                    {"focused", w.focused},
                    {"maximized", w.maximized},
                    {"width", w.size.width},
                    {"height", w.size.height},
                    {"dark", w.definition.dark},
                    {"background", w.definition.background},
                    {"evaluated", w.evaluated},
                    {"dragged", w.dragged}});
  }
  return {{"windows", list},
          {"darkAppearance", dark_appearance_},
          {"exitCode", exit_code_ ? support::Json(*exit_code_) : support::Json(nullptr)},
          {"clipboardText", clipboard_text_},
          {"clipboardFiles", clipboard_files_},
          // What a file manager would read from the real clipboard for the copied files.
          {"clipboardUriList",
           clipboard_files_.empty() ? std::string() : platform::clipboard_files(clipboard_files_).uri_list}};
}

}  // namespace tarn2::shell::bridge
