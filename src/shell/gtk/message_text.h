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
// into a buffer of its own and hands that over with its size (its text as a C
// string would be one more copy, into fresh memory, and a search for its end);
// the copy we keep is reserved as a large text is.
inline std::string message_text(JSCValue* value) {
  if (!jsc_value_is_string(value)) return {};
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  if (bytes == nullptr) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string out = support::large_copy(std::string_view(data, size));
  g_bytes_unref(bytes);
  return out;
}

}  // namespace tarn2::shell::gtk
