#pragma once
// The bridge's stand-in for native file dialogs: every dialog the back end asks
// for is recorded (kind, title, filters, preset name and folder) and answered
// from a queue that a test or a headless user fills over the bridge itself:
//   GET  /dialogs          {"requests": [...], "queued": n}
//   POST /dialogs/answer   {"paths": [text, ...]} chooses, {"cancel": true} cancels;
// an answer goes to the oldest dialog still waiting, or waits for the next one.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell.h"
#include "platform/file_dialog.h"
#include "support/json_write.h"

namespace httplib {
class Server;
}

namespace tarn2::shell::bridge {

class BridgeDialogs {
 public:
  // A dialog nobody answers is cancelled after this long, so no worker waits forever.
  static constexpr std::chrono::minutes kUnanswered{10};

  // Records the request and blocks until an answer is queued (or the bridge stops).
  Result<platform::DialogAnswer> run(const platform::FileDialogRequest& request);

  // {"paths": [...]} or {"cancel": true}; false with the reason for anything else.
  bool queue_answer(const support::Json& body, std::string& error);

  support::Json model();

  // Registers GET /dialogs and POST /dialogs/answer.
  void install_routes(httplib::Server& server);

  // Cancels every waiting dialog and every later one.
  void stop();

 private:
  struct Record {
    uint64_t id = 0;
    platform::FileDialogRequest request;
    bool answered = false;
    platform::DialogAnswer answer;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<platform::DialogAnswer> queued_;
  std::vector<Record> records_;
  uint64_t next_id_ = 1;
  size_t waiting_ = 0;
  bool stopped_ = false;
};

}  // namespace tarn2::shell::bridge
