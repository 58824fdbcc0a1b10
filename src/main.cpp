// tarn2: the desktop application. Start-up runs in a fixed order: the older data
// directory is carried over, the engine's threads start, this launch becomes the
// running instance (or hands its arguments to the one that runs and ends), the
// application context is built, the set-up step runs, and the window loop runs
// until the application ends, or until SIGTERM or SIGINT, after which it ends
// within a short grace time whatever its threads are doing.
#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "commands/app_context.h"
#include "commands/file_association.h"
#include "commands/window.h"
#include "logging.h"
#include "manifest/embedded_files.h"
#include "manifest/permissions.h"
#include "manifest/windows.h"
#include "paths.h"
#include "platform/single_instance.h"
#include "platform/termination.h"
#include "setup.h"
#include "shell/gtk/gtk_shell.h"

namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

// The manifest's tables (windows, permissions, embedded files) are built once, on a
// thread with a large stack, before anything reads them.
bool build_application_context() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  static bool built = false;
  const int started = pthread_create(
      &thread, &attr,
      [](void*) -> void* {
        try {
          (void)tarn2::manifest::startup_windows();
          (void)tarn2::manifest::shell_permissions();
          (void)tarn2::manifest::embedded_file_table();
          built = true;
        } catch (...) {
          built = false;
        }
        return nullptr;
      },
      nullptr);
  pthread_attr_destroy(&attr);
  if (started != 0) {
    std::cerr << "fatal: cannot start the application context thread\n";
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  return built;
}

std::string working_directory() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

}  // namespace

int main(int argc, char** argv) {
  tarn2::return_large_buffers_to_the_system();
  tarn2::migrate_old_data_dir(std::cerr);

  // The playback engine's command channel and its two threads start here once the engine exists.

  tarn2::commands::AppContext ctx(8, std::max(4u, std::thread::hardware_concurrency()));
  ctx.manage(std::make_shared<tarn2::commands::PendingOpenFilesState>());
  ctx.manage(std::make_shared<tarn2::commands::EventListeners>());

  const std::vector<std::string> args(argv, argv + argc);
  const std::string cwd = working_directory();
  std::unique_ptr<tarn2::platform::InstanceListener> listener;
  auto claim = tarn2::platform::claim_single_instance(tarn2::platform::instance_socket_dir(), {cwd, args},
                                                      [&ctx](tarn2::platform::LaunchRequest later) {
                                                        tarn2::commands::on_second_instance(ctx, later.args, later.cwd);
                                                      });
  if (claim && !*claim) return 0;  // the running instance has our arguments
  if (claim) {
    listener = std::move(*claim);
  } else {
    std::cerr << "[single-instance] " << claim.error() << "\n";
  }
  tarn2::commands::queue_startup_documents(ctx, args, cwd);

  if (!build_application_context()) {
    std::cerr << "the generated application context panicked during creation\n";
    return 101;
  }

  if (!gtk_init_check(&argc, &argv)) {
    std::cerr << "tarn2: cannot open the display\n";
    return 1;
  }

  const auto data_dir = tarn2::app_data_dir();
  tarn2::shell::gtk::GtkShell shell(ctx, data_dir.value_or(std::filesystem::path()));
  ctx.set_shell(&shell);
  tarn2::platform::TerminationWatch termination(
      [&ctx, &shell] {
        tarn2::stop_commands(ctx);
        shell.exit_app(0);
      },
      tarn2::kShutdownGrace);
  if (auto ready = tarn2::setup_app(ctx); !ready) {
    tarn2::logging::error("tarn2", ready.error());
    std::cerr << ready.error() << "\n";
    ctx.set_shell(nullptr);
    return 1;
  }
  const int code = shell.run();
  listener.reset();
  if (ctx.runtime().stopping()) tarn2::finish_stopping(ctx, code);
  ctx.runtime().shutdown();
  ctx.set_shell(nullptr);
  return code;
}
