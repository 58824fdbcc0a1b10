#pragma once
// The global interface both shells inject into every page before its own scripts
// run, `window.__tarn`: invoke, listen, emitTo, Channel, the calling window's
// operations, clipboard text and dragging files out. Only the transport differs
// between the shells, so the page cannot tell which one runs it.
//
// The script itself is part of the page build (frontend/src/shell/), packed with
// the embedded files; these functions only give it the values of one window.
#include <cstdint>
#include <string>
#include <string_view>

namespace tarn2::shell {

// The key of the built script in the embedded files.
inline constexpr std::string_view kPageScriptKey = "/shell/page-script.js";

// For the loopback bridge: calls over POST /invoke carrying `token` in a header,
// events over GET /events.
std::string bridge_page_script(std::string_view window_label, std::string_view token);
// For the desktop web view: calls through the "tarn" message handler, signed with
// `nonce`, the window's secret.
std::string desktop_page_script(std::string_view window_label, std::string_view nonce);

// What the shells send a page about events and channels. Payloads and messages
// arrive as compact JSON text and go out as they are, never read into a tree, so
// their keys keep the order their writer gave them.
// {"event":name,"payload":payload}, one Server-Sent Event of the bridge.
std::string event_message(std::string_view event, std::string_view payload);
// {"id":channel,"index":index,"message":message}, the payload of a channel event.
std::string channel_payload(uint64_t channel_id, uint64_t index, std::string_view message);
// The desktop shell's calls into the page: JSON text is also a script expression.
std::string event_script(std::string_view event, std::string_view payload);
std::string channel_script(uint64_t channel_id, uint64_t index, std::string_view message);

}  // namespace tarn2::shell
