// tarn2-bridge: the back end behind a loopback HTTP shell, for tests, headless
// use and tools. Prints one line, the address to open, then serves until
// SIGTERM or SIGINT, after which it ends within a short grace time: requests
// still waiting are answered with an error, long work stops at its next block.

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "commands/app_context.h"
#include "commands/file_association.h"
#include "commands/window.h"
#include "platform/termination.h"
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

  // The same start-up as the desktop application, without the windows.
  tarn2::return_large_buffers_to_the_system();
  tarn2::migrate_old_data_dir(std::cerr);
  tarn2::commands::AppContext ctx(8, std::max(4u, std::thread::hardware_concurrency()));
  ctx.manage(std::make_shared<tarn2::commands::PendingOpenFilesState>());
  ctx.manage(std::make_shared<tarn2::commands::EventListeners>());

  // Smaller limits for the tests of the bridge's door (an environment variable
  // rather than an option, so the command line stays what tools rely on).
  tarn2::shell::bridge::BridgeLimits limits;
  if (const char* text = std::getenv("TARN2_BRIDGE_TEST_LIMITS"); text != nullptr) {
    auto parsed = tarn2::shell::bridge::limits_from_text(text);
    if (!parsed) {
      std::cerr << "tarn2-bridge: TARN2_BRIDGE_TEST_LIMITS is not understood: " << text << "\n";
      return 2;
    }
    limits = *parsed;
  }
  tarn2::shell::bridge::BridgeServer server(ctx, token, limits);
  ctx.set_shell(&server);
  tarn2::platform::TerminationWatch termination(
      [&ctx, &server] {
        tarn2::stop_commands(ctx);
        server.stop();
      },
      tarn2::kShutdownGrace);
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

  // Serves until a signal stops it.
  server.listen();
  tarn2::finish_stopping(ctx, 0);
}
