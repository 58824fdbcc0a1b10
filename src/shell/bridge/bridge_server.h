#pragma once
// The loopback shell: serves the embedded page on 127.0.0.1, answers
// POST /invoke/<command> through the dispatcher and streams events as
// Server-Sent Events. Every request must carry the run's token and a loopback
// Host, so that neither another machine nor a web page in a browser can use it.
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "commands/app_context.h"
#include "shell/shell.h"

namespace httplib {
class Server;
}

namespace tarn2::shell::bridge {

// A random token of 32 hexadecimal digits.
std::string random_token();

class BridgeServer : public Shell {
 public:
  using FileServer = std::function<void(const std::string& path, int& status, std::string& type, std::string& body)>;

  BridgeServer(commands::AppContext& ctx, std::string token);
  ~BridgeServer() override;

  // Serves files through `files` (the embedded table by default).
  void set_file_server(FileServer files) { files_ = std::move(files); }

  // Binds 127.0.0.1:port (0 picks a free one); returns the bound port or -1.
  int bind(int port);
  // Serves until stop(); call from one thread.
  void listen();
  void stop();

  const std::string& token() const { return token_; }

  void emit_to(std::string_view window, std::string_view event, const support::Json& payload) override;
  void send_channel(std::string_view window, uint64_t channel_id, uint64_t index,
                    const support::Json& message) override;

 private:
  struct Subscriber {
    std::string window;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> queue;
    bool closed = false;
  };

  bool authorised(const std::string& host, const std::string& header_token, const std::string& query_token,
                  const std::string& cookie) const;
  void publish(std::string_view window, const std::string& data);
  std::string invoke(const std::string& command, const std::string& body, const std::string& window);
  std::string injected_script(const std::string& window) const;
  std::string cookie_name() const;

  commands::AppContext& ctx_;
  std::string token_;
  int port_ = 0;
  FileServer files_;
  std::unique_ptr<httplib::Server> server_;
  std::mutex in_call_mutex_;  // in-call commands run one at a time, as on a main thread
  std::mutex subscribers_mutex_;
  std::list<std::shared_ptr<Subscriber>> subscribers_;
};

}  // namespace tarn2::shell::bridge
