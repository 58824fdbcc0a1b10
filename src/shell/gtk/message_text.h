#pragma once
// The text of a page's message as the desktop shell takes it from the web view's
// JavaScript value. Apart from the window code so that its cost on a large call
// can be measured without a display.
#include <jsc/jsc.h>

#include <string>
#include <string_view>

#include "support/large_buffer.h"

namespace tarn2::shell::gtk {

// The value's text, or nothing when it is not a string. JavaScriptCore writes it
// into a buffer of its own; the copy we keep is reserved as a large text is.
inline std::string message_text(JSCValue* value) {
  if (!jsc_value_is_string(value)) return {};
  gchar* text = jsc_value_to_string(value);
  if (text == nullptr) return {};
  std::string out = support::large_copy(text);
  g_free(text);
  return out;
}

}  // namespace tarn2::shell::gtk
