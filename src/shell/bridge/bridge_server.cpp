#include "shell/bridge/bridge_server.h"

#include <httplib.h>

#include <chrono>
#include <future>
#include <random>

#include "commands/dispatcher.h"
#include "logging.h"
#include "manifest/embedded_files.h"
#include "support/json_reader.h"

namespace tarn2::shell::bridge {

namespace {

constexpr const char* kTarget = "tarn2::shell::bridge";

std::string host_name(const std::string& host) {
  if (!host.empty() && host.front() == '[') return host.substr(0, host.find(']') + 1);
  return host.substr(0, host.find(':'));
}

std::string cookie_value(const std::string& cookies, std::string_view name) {
  size_t pos = 0;
  while (pos < cookies.size()) {
    size_t end = cookies.find(';', pos);
    if (end == std::string::npos) end = cookies.size();
    std::string_view part(cookies.data() + pos, end - pos);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=')
      return std::string(part.substr(name.size() + 1));
    pos = end + 1;
  }
  return {};
}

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

std::string event_json(std::string_view event, const support::Json& payload) {
  support::JsonOut out(false);
  out.begin_object();
  out.key("event");
  out.string(event);
  out.key("payload");
  out.value(payload);
  out.end_object();
  return out.take();
}

void serve_embedded_file(const std::string& path, int& status, std::string& type, std::string& body) {
  auto served = manifest::serve_embedded(manifest::embedded_file_table(), path);
  status = served.status;
  type = std::move(served.content_type);
  body = std::move(served.body);
}

}  // namespace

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

BridgeServer::BridgeServer(commands::AppContext& ctx, std::string token)
    : ctx_(ctx), token_(std::move(token)), files_(serve_embedded_file), server_(std::make_unique<httplib::Server>()) {
  server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
  server_->set_keep_alive_max_count(1000);

  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    const std::string query_token = req.has_param("token") ? req.get_param_value("token") : std::string();
    if (!authorised(req.get_header_value("Host"), req.get_header_value("X-Tarn-Token"), query_token,
                    cookie_value(req.get_header_value("Cookie"), cookie_name()))) {
      res.status = 403;
      res.set_content("forbidden", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server_->Post(R"(/invoke/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    std::string window = req.get_header_value("X-Tarn-Window");
    if (window.empty()) window = "main";
    res.set_content(invoke(req.matches[1], req.body, window), "application/json");
  });

  // A page sends an event to another window (the main page tells the help window its theme).
  server_->Post("/emit", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = support::parse_json_text(req.body);
    if (!body || !body->is_object() || !body->contains("window") || !(*body)["window"].is_string() ||
        !body->contains("event") || !(*body)["event"].is_string()) {
      res.status = 400;
      res.set_content("expected {\"window\", \"event\", \"payload\"}", "text/plain");
      return;
    }
    const support::Json payload = body->value("payload", support::Json(nullptr));
    emit_to((*body)["window"].get<std::string>(), (*body)["event"].get<std::string>(), payload);
    res.set_content("null", "application/json");
  });

  server_->Get("/events", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string window = req.has_param("window") ? req.get_param_value("window") : "main";
    if (!valid_label(window)) {
      res.status = 400;
      return;
    }
    auto sub = std::make_shared<Subscriber>();
    sub->window = window;
    sub->queue.push_back(": connected\n\n");  // lets the client see the stream is open
    {
      std::lock_guard lock(subscribers_mutex_);
      subscribers_.push_back(sub);
    }
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [sub](size_t, httplib::DataSink& sink) {
          std::unique_lock lock(sub->mutex);
          sub->ready.wait_for(lock, std::chrono::seconds(15), [&] { return !sub->queue.empty() || sub->closed; });
          if (sub->closed) return false;
          if (sub->queue.empty()) sub->queue.push_back(": keep-alive\n\n");
          while (!sub->queue.empty()) {
            std::string chunk = std::move(sub->queue.front());
            sub->queue.pop_front();
            if (!sink.write(chunk.data(), chunk.size())) return false;
          }
          return true;
        },
        [this, sub](bool) {
          std::lock_guard lock(subscribers_mutex_);
          subscribers_.remove(sub);
        });
  });

  server_->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    int status = 200;
    std::string type, body;
    // The raw target: the lookup decodes percent-escapes and drops the query itself.
    files_(req.target, status, type, body);
    res.status = status;
    if (type.rfind("text/html", 0) == 0) {
      // The page reaches the back end through the same global interface the
      // desktop shell injects; it goes in before any page script.
      std::string window = req.has_param("window") ? req.get_param_value("window") : "main";
      if (!valid_label(window)) window = "main";
      const std::string script = "<script>" + injected_script(window) + "</script>";
      const size_t head = body.find("<head>");
      body.insert(head == std::string::npos ? 0 : head + 6, script);
      // Sub-resources (scripts, pictures) are loaded by the browser without our
      // header, so the token also travels as a strict same-site cookie, named
      // per port because cookies of one host are shared by all its ports.
      res.set_header("Set-Cookie", cookie_name() + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");
    }
    res.set_content(body, type);
  });
}

BridgeServer::~BridgeServer() { stop(); }

std::string BridgeServer::cookie_name() const { return "tarn_token_" + std::to_string(port_); }

bool BridgeServer::authorised(const std::string& host, const std::string& header_token, const std::string& query_token,
                              const std::string& cookie) const {
  const std::string name = host_name(host);
  if (name != "127.0.0.1" && name != "localhost") return false;
  return same_secret(header_token, token_) || same_secret(query_token, token_) || same_secret(cookie, token_);
}

int BridgeServer::bind(int port) {
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else {
    port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
  }
  return port_;
}

void BridgeServer::listen() { server_->listen_after_bind(); }

void BridgeServer::stop() {
  {
    std::lock_guard lock(subscribers_mutex_);
    for (auto& sub : subscribers_) {
      std::lock_guard sub_lock(sub->mutex);
      sub->closed = true;
      sub->ready.notify_all();
    }
  }
  if (server_) server_->stop();
}

std::string BridgeServer::invoke(const std::string& command, const std::string& body, const std::string& window) {
  auto reply_text = [](bool ok, const std::string& text) {
    if (ok) return "{\"ok\":" + text + "}";
    return "{\"err\":" + support::json_string(text) + "}";
  };
  commands::CommandCall call;
  call.name = command;
  call.window = window;
  if (body.empty()) {
    call.args = support::Json::object();
  } else {
    auto args = support::parse_json_text(body);
    if (!args) return reply_text(false, "invalid JSON arguments: " + args.error().to_string());
    call.args = std::move(*args);
  }
  auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto future = promise->get_future();
  call.reply = std::make_shared<commands::Reply>(
      [promise](bool ok, std::string text) { promise->set_value({ok, std::move(text)}); });
  bool handled;
  {
    std::lock_guard lock(in_call_mutex_);
    handled = commands::dispatch_command(ctx_, std::move(call));
  }
  if (!handled) return reply_text(false, commands::command_not_found(command));
  auto [ok, text] = future.get();
  return reply_text(ok, text);
}

void BridgeServer::publish(std::string_view window, const std::string& data) {
  const std::string frame = "data: " + data + "\n\n";
  std::lock_guard lock(subscribers_mutex_);
  for (auto& sub : subscribers_) {
    if (sub->window != window) continue;
    std::lock_guard sub_lock(sub->mutex);
    sub->queue.push_back(frame);
    sub->ready.notify_all();
  }
}

void BridgeServer::emit_to(std::string_view window, std::string_view event, const support::Json& payload) {
  publish(window, event_json(event, payload));
}

void BridgeServer::send_channel(std::string_view window, uint64_t channel_id, uint64_t index,
                                const support::Json& message) {
  support::Json payload = {{"id", channel_id}, {"index", index}, {"message", message}};
  publish(window, event_json("__channel__", payload));
}

std::string BridgeServer::injected_script(const std::string& window) const {
  // Kept in one place with the same interface as the desktop shell's script.
  return R"JS((() => {
  const WINDOW = )JS" + support::json_string(window) + R"JS(;
  const listeners = new Map();
  const channels = new Map();
  let nextChannel = 1;
  class Channel {
    constructor() {
      this.id = nextChannel++;
      this.onmessage = () => {};
      this.next = 0;
      this.pending = new Map();
      channels.set(this.id, this);
    }
    toJSON() { return `__CHANNEL__:${this.id}`; }
    deliver(index, message) {
      this.pending.set(index, message);
      while (this.pending.has(this.next)) {
        const m = this.pending.get(this.next);
        this.pending.delete(this.next);
        this.next += 1;
        this.onmessage(m);
      }
    }
  }
  const post = async (path, body) => {
    const r = await fetch(path, {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json', 'X-Tarn-Window': WINDOW },
      body: JSON.stringify(body === undefined ? {} : body),
    });
    return r.json();
  };
  const invoke = async (command, args) => {
    const r = await post('/invoke/' + encodeURIComponent(command), args);
    if (Object.prototype.hasOwnProperty.call(r, 'ok')) return r.ok;
    throw r.err;
  };
  let opened = null;
  const open = () => {
    if (opened) return opened;
    opened = new Promise((resolve) => {
      const source = new EventSource('/events?window=' + encodeURIComponent(WINDOW));
      source.onopen = () => resolve();
      source.onmessage = (m) => {
        const e = JSON.parse(m.data);
        if (e.event === '__channel__') {
          const ch = channels.get(e.payload.id);
          if (ch) ch.deliver(e.payload.index, e.payload.message);
          return;
        }
        for (const h of listeners.get(e.event) || []) h({ event: e.event, payload: e.payload });
      };
    });
    return opened;
  };
  const listen = async (event, handler) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    await open();
    return () => { listeners.get(event).delete(handler); };
  };
  const emitTo = async (label, event, payload) => {
    await post('/emit', { window: label, event, payload: payload === undefined ? null : payload });
  };
  Object.defineProperty(window, '__tarn', {
    value: Object.freeze({ invoke, listen, emitTo, Channel, windowLabel: WINDOW }),
    writable: false,
    configurable: false,
  });
})();)JS";
}

}  // namespace tarn2::shell::bridge
