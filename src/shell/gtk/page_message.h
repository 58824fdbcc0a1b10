#pragma once
// A page's call as the desktop shell receives it through the web view's message
// handler, {"nonce": text, "id": n, "command": text, "args": {...}}, and the
// script that answers it. Apart from GTK so that the cost of a large call's
// text on our side can be measured without a display.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/json_object_text.h"

namespace tarn2::shell::gtk {

struct PageMessage {
  std::string nonce;
  uint64_t id = 0;
  std::string command;
  support::JsonObjectText args;  // the arguments' own text, checked; {} when the message has none
};

// Reads a message, taking its text; nothing when it is not one (not a JSON
// object, or nonce, id or command missing, repeated or of another kind).
std::optional<PageMessage> read_page_message(std::string text);

// The script that settles call `id` in the page: with the result's JSON text
// when `ok`, else with the error text.
std::string reply_script(uint64_t id, bool ok, std::string_view text);

}  // namespace tarn2::shell::gtk
