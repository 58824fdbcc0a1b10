// tarn2-bridge: the back end behind a loopback HTTP shell, for tests, headless
// use and tools. Prints one line, the address to open, then serves until
// SIGTERM or SIGINT.
#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "app/app_context.h"
#include "commands/file_association.h"
#include "commands/window.h"
#include "setup.h"
#include "shell/bridge/bridge_server.h"

namespace {

void usage() { std::cerr << "usage: tarn2-bridge [--port N] [--token T]\n"; }

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string token;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--port" || arg == "--token") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "--token") {
        token = value;
        continue;
      }
      auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (ec != std::errc() || ptr != value.data() + value.size() || port < 0 || port > 65535) {
        usage();
        return 2;
      }
    } else {
      usage();
      return 2;
    }
  }
  if (token.empty()) token = tarn2::shell::bridge::random_token();

  // Signals are taken by sigwait below, not by whichever thread they hit.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // The same start-up as the desktop application, without the windows.
  tarn2::migrate_old_data_dir(std::cerr);
  tarn2::commands::AppContext ctx(8, std::max(4u, std::thread::hardware_concurrency()));
  ctx.manage(std::make_shared<tarn2::commands::PendingOpenFilesState>());
  ctx.manage(std::make_shared<tarn2::commands::EventListeners>());

  tarn2::shell::bridge::BridgeServer server(ctx, token);
  ctx.set_shell(&server);
  if (auto ready = tarn2::setup_app(ctx); !ready) {
    std::cerr << ready.error() << "\n";
    ctx.set_shell(nullptr);
    return 1;
  }
  const int bound = server.bind(port);
  if (bound < 0) {
    std::cerr << "tarn2-bridge: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  std::cout << "http://127.0.0.1:" << bound << "/?token=" << server.token() << std::endl;

  std::thread serving([&server] { server.listen(); });
  int received = 0;
  sigwait(&signals, &received);
  server.stop();
  serving.join();
  ctx.set_shell(nullptr);
  return 0;
}
