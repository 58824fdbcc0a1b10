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
  return "((__TARN_SHELL__) => {\n" + built_script() + "\n})(" + script_safe(support::to_compact(values)) +
         ");";
}

}  // namespace

std::string event_message(std::string_view event, std::string_view payload) {
  std::string out = "{\"event\":";
  support::write_json_string(out, event);
  out += ",\"payload\":";
  out += payload;
  out += '}';
  return out;
}

std::string channel_payload(uint64_t channel_id, uint64_t index, std::string_view message) {
  std::string out = "{\"id\":" + std::to_string(channel_id) + ",\"index\":" + std::to_string(index) + ",\"message\":";
  out += message;
  out += '}';
  return out;
}

std::string event_script(std::string_view event, std::string_view payload) {
  std::string out = "window.__tarnBackend.event(";
  support::write_json_string(out, event);
  out += ',';
  out += payload;
  out += ");";
  return out;
}

std::string channel_script(uint64_t channel_id, uint64_t index, std::string_view message) {
  std::string out = "window.__tarnBackend.channel(" + std::to_string(channel_id) + "," + std::to_string(index) + ",";
  out += message;
  out += ");";
  return out;
}

std::string bridge_page_script(std::string_view window_label) {
  return wrap({{"window", std::string(window_label)}, {"transport", "bridge"}});
}

std::string desktop_page_script(std::string_view window_label, std::string_view nonce) {
  return wrap({{"window", std::string(window_label)}, {"transport", "gtk"}, {"nonce", std::string(nonce)}});
}

}  // namespace tarn2::shell
