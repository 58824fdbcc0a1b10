#pragma once
// What the back end needs of a window shell, whichever one runs the page (the
// GTK web view or the loopback bridge): events to a window and progress messages
// to a page's channel.
#include <cstdint>
#include <string_view>

#include "support/json_write.h"

namespace tarn2::shell {

class Shell {
 public:
  virtual ~Shell() = default;
  // Sends {"event": name, "payload": payload} to the page(s) of one window.
  virtual void emit_to(std::string_view window, std::string_view event, const support::Json& payload) = 0;
  // Delivers one numbered message to the channel `channel_id` of a window's page.
  virtual void send_channel(std::string_view window, uint64_t channel_id, uint64_t index,
                            const support::Json& message) = 0;
};

}  // namespace tarn2::shell
