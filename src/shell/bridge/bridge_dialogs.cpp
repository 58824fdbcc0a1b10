/*
 * Answers file dialogs from a queue filled over HTTP instead of showing them. run() blocks the
 * thread that asks, while queue_answer(), called by a route, adds an answer and wakes the waiting
 * threads; the oldest unanswered record takes the front of the queue. The queue, the records, the
 * counters and the stop flag are shared under one mutex. Records stay after they are answered, so
 * model() lists past dialogs too.
 */
#include "shell/bridge/bridge_dialogs.h"

#include <httplib.h>

#include "platform/file_uris.h"
#include "shell/bridge/http_front.h"
#include "support/json_reader.h"

namespace tarn2::shell::bridge {

namespace {

support::Json optional_text(const std::optional<std::string>& text) {
  return text ? support::Json(*text) : support::Json(nullptr);
}

support::Json answer_json(const platform::DialogAnswer& answer) {
  return answer ? support::Json(*answer) : support::Json(nullptr);
}

}  // namespace

Result<platform::DialogAnswer> BridgeDialogs::run(const platform::FileDialogRequest& request) {
  std::unique_lock lock(mutex_);
  Record record;
  record.id = next_id_++;
  record.request = request;
  record.request.parent = nullptr;  // a native handle means nothing outside this process
  records_.push_back(record);
  // The id is kept, not a reference to the record: the wait releases the lock, and another
  // dialog's push_back may then move the records.
  const uint64_t id = record.id;
  ++waiting_;
  changed_.notify_all();
  // Answers go to dialogs in the order they were asked for.
  const bool ready = changed_.wait_for(lock, kUnanswered, [&] {
    // With dialogs 1 and 2 waiting and one answer queued, the thread of 2 finds record 1
    // unanswered and sleeps on, while that of 1 takes the answer.
    if (stopped_) return true;
    if (queued_.empty()) return false;
    for (const auto& r : records_) {
      if (!r.answered) return r.id == id;
    }
    return false;
  });
  --waiting_;
  platform::DialogAnswer answer;
  // A dialog that timed out or was stopped keeps the empty answer, which means cancelled; after a
  // stop, queued answers are left untouched.
  if (ready && !stopped_) {
    answer = std::move(queued_.front());
    queued_.pop_front();
  }
  for (auto& r : records_) {
    if (r.id != id) continue;
    // Set after a timeout as well, otherwise this record would stay the oldest and block each
    // later dialog.
    r.answered = true;
    r.answer = answer;
  }
  // If two answers are queued, the second dialog may have looked before this record was marked and
  // gone back to sleep; this makes it look again.
  changed_.notify_all();
  return answer;
}

bool BridgeDialogs::queue_answer(const support::Json& body, std::string& error) {
  platform::DialogAnswer answer;
  // Each form must be the object's single key, and {"cancel": false} is refused. An empty "paths"
  // list counts as a choice of no files, not as a cancel.
  if (body.is_object() && body.size() == 1 && body.contains("cancel") && body["cancel"] == true) {
    answer = std::nullopt;
  } else if (body.is_object() && body.size() == 1 && body.contains("paths") && body["paths"].is_array()) {
    std::vector<std::string> paths;
    for (const auto& p : body["paths"]) {
      if (!p.is_string()) {
        error = "expected {\"paths\": [text, ...]}, {\"uris\": text/uri-list} or {\"cancel\": true}";
        return false;
      }
      paths.push_back(p.get<std::string>());
    }
    answer = std::move(paths);
  } else if (body.is_object() && body.size() == 1 && body.contains("uris") && body["uris"].is_string()) {
    // File addresses, as a chooser names what it gives: they can name files whose
    // names are not UTF-8, which JSON text cannot.
    answer = platform::uri_list_to_paths(body["uris"].get<std::string>());
  } else {
    error = "expected {\"paths\": [text, ...]}, {\"uris\": text/uri-list} or {\"cancel\": true}";
    return false;
  }
  // Taken only once the body is parsed, so a refused body leaves the queue as it was.
  std::lock_guard lock(mutex_);
  queued_.push_back(std::move(answer));
  changed_.notify_all();
  return true;
}

support::Json BridgeDialogs::model() {
  std::lock_guard lock(mutex_);
  support::Json requests = support::Json::array();
  for (const auto& r : records_) {
    support::Json filters = support::Json::array();
    for (const auto& f : r.request.filters) filters.push_back({{"name", f.name}, {"extensions", f.extensions}});
    requests.push_back({{"id", r.id},
                        {"kind", std::string(platform::dialog_kind_name(r.request.kind))},
                        {"title", r.request.title},
                        {"filters", filters},
                        {"folder", optional_text(r.request.folder)},
                        {"fileName", optional_text(r.request.file_name)},
                        {"answered", r.answered},
                        {"answer", r.answered ? answer_json(r.answer) : support::Json(nullptr)}});
  }
  // "queued" counts answers no dialog has taken yet, "waiting" the run() calls still blocked.
  return {{"requests", requests}, {"queued", queued_.size()}, {"waiting", waiting_}};
}

void BridgeDialogs::install_routes(httplib::Server& server) {
  server.Get("/dialogs", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(support::to_compact(model()), kJsonReplyType);
  });
  server.Post("/dialogs/answer", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = support::parse_json_text(req.body);
    // Preset for a body that is not JSON, where queue_answer is never called to fill it.
    std::string error = "expected {\"paths\": [text, ...]}, {\"uris\": text/uri-list} or {\"cancel\": true}";
    if (!body || !queue_answer(*body, error)) {
      res.status = 400;
      res.set_content(error, "text/plain");
      return;
    }
    res.set_content("null", kJsonReplyType);
  });
}

// The flag is never cleared, so a later run() finds its condition true at once and returns a
// cancel without waiting.
void BridgeDialogs::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  changed_.notify_all();
}

}  // namespace tarn2::shell::bridge
