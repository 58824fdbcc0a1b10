/*
 * Turns a command's callback reply into a plain return value: the callback fulfils a promise on
 * which the calling thread blocks.
 */
#pragma once
// Runs one command through the dispatcher and waits for its single reply.
#include <future>
#include <string>

#include "commands/dispatcher.h"
#include "support/json_object_text.h"
#include "support/json_reader.h"

namespace tarn2::testing {

struct Answer {
  bool handled = false;
  bool ok = false;
  std::string text;
  int replies = 0;
};

inline Answer invoke(commands::AppContext& ctx, const std::string& name, const std::string& args_json) {
  auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto future = promise->get_future();
  auto count = std::make_shared<std::atomic<int>>(0);
  commands::CommandCall call;
  call.name = name;
  // The arguments must be valid JSON object text, as the result is dereferenced unchecked.
  call.args = *support::JsonObjectText::check(args_json);
  call.reply = std::make_shared<commands::Reply>([promise, count](bool ok, std::string text) {
    // Setting a promise twice throws, so later replies are only counted.
    if (count->fetch_add(1) == 0) promise->set_value({ok, std::move(text)});
  });
  Answer answer;
  answer.handled = commands::dispatch_command(ctx, std::move(call));
  // An unhandled command may never reply, so waiting could hang.
  if (!answer.handled) return answer;
  auto [ok, text] = future.get();
  answer.ok = ok;
  answer.text = std::move(text);
  answer.replies = count->load();
  return answer;
}

}  // namespace tarn2::testing
