#pragma once
// Long-lived state handed to every command: the worker pools, the window shell,
// and the managed states that start-up registers (settings, cache, export jobs,
// the engine, pending documents). Commands look states up by type.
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
  Runtime runtime_;
  shell::Shell* shell_ = nullptr;
  std::filesystem::path data_dir_;
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::any> states_;
};

}  // namespace tarn2::commands
