#include "shell/page_script.h"

#include "logging.h"
#include "manifest/embedded_files.h"
#include "support/json_write.h"

namespace tarn2::shell {

namespace {

const std::string& built_script() {
  static const std::string script = [] {
    auto text = manifest::embedded_file_table().get(kPageScriptKey);
    if (text) return std::move(*text);
    logging::error("tarn2::shell", "the page script is missing from the embedded files");
    return std::string("console.error('The shell page script is missing from this build');");
  }();
  return script;
}

// The values go into a script that may stand inside an HTML <script> element:
// no "<" may appear, so that no text in them can end the element.
std::string script_safe(std::string json) {
  std::string out;
  out.reserve(json.size());
  for (char c : json) {
    if (c == '<') out += "\\u003c";
    else out.push_back(c);
  }
  return out;
}

// The built script reads the window's values from the parameter `__TARN_SHELL__`
// of the function around it, so that no page script can see them.
std::string wrap(const support::Json& values) {
  return "((__TARN_SHELL__) => {\n" + built_script() + "\n})(" + script_safe(support::to_compact(values)) + ");";
}

}  // namespace

namespace {

// `head`, the event's name as a JSON string, `middle`, the payload text as it is, `tail`.
std::string around_event(std::string_view head, std::string_view event, std::string_view middle,
                         std::string_view payload, std::string_view tail) {
  std::string out(head);
  support::write_json_string(out, event);
  out += middle;
  out += payload;
  out += tail;
  return out;
}

std::string around_channel(std::string_view head, uint64_t channel_id, std::string_view middle, uint64_t index,
                           std::string_view before_message, std::string_view message, std::string_view tail) {
  std::string out(head);
  out += std::to_string(channel_id);
  out += middle;
  out += std::to_string(index);
  out += before_message;
  out += message;
  out += tail;
  return out;
}

}  // namespace

std::string event_message(std::string_view event, std::string_view payload) {
  return around_event("{\"event\":", event, ",\"payload\":", payload, "}");
}

std::string channel_payload(uint64_t channel_id, uint64_t index, std::string_view message) {
  return around_channel("{\"id\":", channel_id, ",\"index\":", index, ",\"message\":", message, "}");
}

std::string event_script(std::string_view event, std::string_view payload) {
  return around_event("window.__tarnBackend.event(", event, ",", payload, ");");
}

std::string channel_script(uint64_t channel_id, uint64_t index, std::string_view message) {
  return around_channel("window.__tarnBackend.channel(", channel_id, ",", index, ",", message, ");");
}

std::string bridge_page_script(std::string_view window_label, std::string_view token) {
  return wrap({{"window", std::string(window_label)}, {"transport", "bridge"}, {"token", std::string(token)}});
}

std::string desktop_page_script(std::string_view window_label, std::string_view nonce) {
  return wrap({{"window", std::string(window_label)}, {"transport", "gtk"}, {"nonce", std::string(nonce)}});
}

}  // namespace tarn2::shell
