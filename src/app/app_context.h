#pragma once
// Long-lived state handed to every command: the worker pools, the window shell,
// the start-up state of the windows, the managed states that start-up registers
// (settings, cache, export jobs, the engine, pending documents), and the states a
// command group keeps for itself. Commands look states up by type; nothing of the
// application lives in a process-wide variable.
#include <any>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include <tl/expected.hpp>

#include "app/error_payload.h"
#include "app/runtime.h"
#include "app/shell.h"
#include "app/startup_state.h"

namespace tarn2::commands {

class AppContext {
 public:
  AppContext(size_t async_threads, size_t blocking_threads) : runtime_(async_threads, blocking_threads) {}

  Runtime& runtime() { return runtime_; }

  void set_shell(shell::Shell* shell) { shell_ = shell; }
  shell::Shell* shell() const { return shell_; }

  // The per-user data directory (settings, cache, logs, scratch folders).
  void set_data_dir(std::filesystem::path dir) { data_dir_ = std::move(dir); }
  const std::filesystem::path& data_dir() const { return data_dir_; }

  StartupState& startup() { return startup_; }
  const StartupState& startup() const { return startup_; }

  // The context's own instance of T, made on first use: state a command group
  // keeps between calls that needs no set-up (the runs in progress, say).
  template <class T>
  T& held() {
    std::lock_guard lock(mutex_);
    auto& slot = held_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *std::static_pointer_cast<T>(slot);
  }

  template <class T>
  void manage(std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    states_[std::type_index(typeid(T))] = std::move(state);
  }

  // The registered state, or the refusal (plain text) naming the key and the command.
  template <class T>
  tl::expected<std::shared_ptr<T>, AppError> state(std::string_view key, std::string_view command) const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) {
      return tl::unexpected(AppError::text("state not registered for key `" + std::string(key) + "` on command `" +
                                           std::string(command) + "`: no state of type " + typeid(T).name() +
                                           " is managed"));
    }
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

 private:
  // Before the pools: a task still running as the context goes may use these.
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> held_;
  StartupState startup_;
  Runtime runtime_;
  shell::Shell* shell_ = nullptr;
  std::filesystem::path data_dir_;
  std::unordered_map<std::type_index, std::any> states_;
};

}  // namespace tarn2::commands
