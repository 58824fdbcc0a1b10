#pragma once
// One invocation from a page as a shell hands it to the dispatcher, and the
// handle through which it is answered exactly once.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "app/error_payload.h"
#include "support/json_object_text.h"

namespace tarn2::commands {

class Reply {
 public:
  // ok: the result as compact JSON text; otherwise the error as the page receives it.
  using Sink = std::function<void(bool ok, std::string text)>;
  explicit Reply(Sink sink) : sink_(std::move(sink)) {}

  void ok(std::string json_text) { send(true, std::move(json_text)); }
  // The one place where a command's error becomes text.
  void err(const AppError& error) { send(false, error.render()); }
  bool replied() const { return done_.load(); }

 private:
  void send(bool ok, std::string text) {
    if (done_.exchange(true)) return;  // a second answer is dropped: each call gets one
    sink_(ok, std::move(text));
  }

  std::atomic<bool> done_{false};
  Sink sink_;
};

struct CommandCall {
  std::string name;
  support::JsonObjectText args;  // the text as sent, checked; normally an object of camelCase keys
  bool bytes_payload = false;    // the call carried raw bytes instead of JSON
  std::string window = "main";   // label of the calling window
  std::shared_ptr<Reply> reply;
};

}  // namespace tarn2::commands
