// Shows one native file dialog the way the desktop application does (the GTK
// shell with its windows, the command through the dispatcher) and prints the
// command's reply, so that the desktop smoke test can check a real dialog under
// its X server. Usage: tarn2-dialog-probe <command> [arguments as JSON]
#include <gtk/gtk.h>

#include <future>
#include <iostream>
#include <thread>

#include "commands/dispatcher.h"
#include "commands/window.h"
#include "shell/gtk/gtk_shell.h"
#include "support/json_reader.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: tarn2-dialog-probe <command> [arguments as JSON]\n";
    return 2;
  }
  const std::string command = argv[1];
  auto args = support::JsonObjectText::check(argc > 2 ? argv[2] : "{}");
  if (!args) {
    std::cerr << "arguments: " << args.error().to_string() << "\n";
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::cerr << "tarn2-dialog-probe: cannot open the display\n";
    return 1;
  }
  tarn2::commands::AppContext ctx(2, 2);
  ctx.manage(std::make_shared<tarn2::commands::EventListeners>());
  tarn2::shell::gtk::GtkShell shell(ctx, {});
  ctx.set_shell(&shell);

  std::thread caller([&] {
    // The dialog's parent is the main window, as in the application.
    for (int i = 0; i < 300 && !shell.has_window("main"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (void)shell.show_window("main");
    auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    tarn2::commands::CommandCall call;
    call.name = command;
    call.args = *args;
    call.reply = std::make_shared<tarn2::commands::Reply>([promise](bool ok, std::string text) {
      promise->set_value({ok, std::move(text)});
    });
    auto future = promise->get_future();
    if (!tarn2::commands::dispatch_command(ctx, std::move(call))) {
      std::cout << "unknown command" << std::endl;
    } else {
      auto [ok, text] = future.get();
      std::cout << (ok ? "ok " : "err ") << text << std::endl;
    }
    shell.exit_app(0);
  });
  const int code = shell.run();
  caller.join();
  ctx.runtime().shutdown();
  ctx.set_shell(nullptr);
  return code;
}
