/*
 * Keeps a map of pretend windows and a text log, so a test can run window commands and then
 * compare the log with the calls it expects. Most window operations go through one helper that
 * looks up the label, applies a planned failure, changes the window and logs the call, in that
 * order. Events are logged directly, while created windows, the exit code and the dark setting
 * have fields of their own. A mutex guards the log and the overrides' use of the map.
 */
#pragma once
// A shell that records what the back end asked of it, with windows that can be made
// to fail, so that window commands can be checked without a window system.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell.h"

namespace tarn2::testing {

class FakeShell : public shell::Shell {
 public:
  struct Win {
    bool visible = false;
    bool minimized = false;
    std::string title;
    // An empty text means the operation succeeds; any other text is returned as its error.
    std::string fail_show, fail_focus, fail_close, fail_eval;
  };

  // The transparent comparison allows a lookup by string view without building a string.
  std::map<std::string, Win, std::less<>> windows;
  std::vector<std::string> log;  // "show main", "eval splashscreen <script>", "emit main open-files [...]"
  std::vector<manifest::WindowDefinition> created;
  std::optional<int> exit_code;
  std::optional<bool> dark;
  std::string create_error;

  void emit_to(std::string_view window, std::string_view event, std::string_view payload) override {
    // No window is looked up, so an event for a missing label is logged too.
    record("emit " + std::string(window) + " " + std::string(event) + " " + std::string(payload));
  }
  void send_channel(std::string_view, uint64_t, uint64_t, std::string_view) override {}

  bool has_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    return windows.find(label) != windows.end();
  }
  shell::Status create_window(const manifest::WindowDefinition& d) override {
    // A planned failure returns before anything is stored, so neither list shows the window.
    if (!create_error.empty()) return tl::unexpected(create_error);
    std::lock_guard lock(mutex_);
    created.push_back(d);
    windows[d.label].visible = d.visible;
    return {};
  }
  shell::Status show_window(std::string_view label) override {
    return act(
        "show", label, [](Win& w) { w.visible = true; }, &Win::fail_show);
  }
  shell::Status focus_window(std::string_view label) override {
    return act(
        "focus", label, [](Win&) {}, &Win::fail_focus);
  }
  shell::Status unminimize_window(std::string_view label) override {
    // The null pointer means that this operation has no planned failure; it fails only for an
    // unknown label.
    return act(
        "unminimize", label, [](Win& w) { w.minimized = false; }, nullptr);
  }
  shell::Status close_window(std::string_view label) override {
    auto done = act(
        "close", label, [](Win&) {}, &Win::fail_close);
    if (done) {
      // The helper has released the mutex by now, so it can be taken again to erase. A failed
      // close keeps the window.
      std::lock_guard lock(mutex_);
      windows.erase(windows.find(label));
    }
    return done;
  }
  shell::Result<bool> is_window_visible(std::string_view label) override {
    std::lock_guard lock(mutex_);
    auto it = windows.find(label);
    // A hidden window gives false, a missing one an error.
    if (it == windows.end()) return tl::unexpected(std::string("no window"));
    return it->second.visible;
  }
  shell::Status eval_script(std::string_view label, std::string_view script) override {
    // The leading space separates the script from the label in the log line.
    return act(
        "eval", label, [](Win&) {}, &Win::fail_eval, std::string(" ").append(script));
  }
  void set_dark_appearance(bool d) override { dark = d; }
  void exit_app(int code) override { exit_code = code; }

  std::vector<std::string> entries() {
    // Returns a copy, so the caller can compare it without holding the lock.
    std::lock_guard lock(mutex_);
    return log;
  }

 private:
  template <class Fn>
  shell::Status act(const std::string& what, std::string_view label, Fn fn, std::string Win::*fail,
                    const std::string& extra = "") {
    std::lock_guard lock(mutex_);
    auto it = windows.find(label);
    if (it == windows.end()) return tl::unexpected("window not found: " + std::string(label));
    // Checked before the change and the log entry, so a failed call leaves no trace: with
    // fail_show set, the window stays hidden and no "show" line appears.
    if (fail != nullptr && !(it->second.*fail).empty()) return tl::unexpected(it->second.*fail);
    fn(it->second);
    log.push_back(what + " " + std::string(label) + extra);
    return {};
  }
  void record(std::string line) {
    std::lock_guard lock(mutex_);
    log.push_back(std::move(line));
  }
  std::mutex mutex_;
};

}  // namespace tarn2::testing
