#pragma once
// The global interface both shells inject into every page before its own scripts
// run, `window.__tarn`: invoke, listen, emitTo, Channel, the calling window's
// operations, clipboard text and dragging files out. Only the transport differs
// between the shells, so the page cannot tell which one runs it.
#include <string>
#include <string_view>

namespace tarn2::shell {

// `transport` is a script expression: a function taking (deliverEvent, deliverChannel)
// and returning { call(command, args) → Promise, open() → Promise }.
std::string page_script(std::string_view window_label, std::string_view transport);

}  // namespace tarn2::shell
