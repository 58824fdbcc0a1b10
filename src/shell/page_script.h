#pragma once
// The global interface both shells inject into every page before its own scripts
// run, `window.__tarn`: invoke, listen, emitTo, Channel, the calling window's
// operations, clipboard text and dragging files out. Only the transport differs
// between the shells, so the page cannot tell which one runs it.
//
// The script itself is part of the page build (frontend/src/shell/), packed with
// the embedded files; these functions only give it the values of one window.
#include <string>
#include <string_view>

namespace tarn2::shell {

// The key of the built script in the embedded files.
inline constexpr std::string_view kPageScriptKey = "/shell/page-script.js";

// For the loopback bridge: calls over POST /invoke, events over GET /events.
std::string bridge_page_script(std::string_view window_label);
// For the desktop web view: calls through the "tarn" message handler, signed with
// `nonce`, the window's secret.
std::string desktop_page_script(std::string_view window_label, std::string_view nonce);

}  // namespace tarn2::shell
