#include "shell/gtk/page_message.h"

#include "support/json_codec.h"
#include "support/json_reader.h"
#include "support/json_write.h"
#include "support/large_buffer.h"

namespace tarn2::shell::gtk {

std::optional<PageMessage> read_page_message(std::string text) {
  // Taken, not copied: a long list's call is tens of megabytes.
  auto parsed = support::JsonObjectText::check(std::move(text));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& message = *parsed;
  // One member of the message, read straight from its text; nothing when it is
  // missing, repeated or of another kind.
  auto member = [&]<class T>(std::string_view key, T& out) {
    const auto* m = message.find(key);
    if (m == nullptr || m->repeated) return false;
    auto rd = message.reader_at(*m);
    return static_cast<bool>(support::Codec<T>::read_text(rd, out));
  };
  PageMessage out;
  if (!member("nonce", out.nonce) || !member("id", out.id) || !member("command", out.command)) return std::nullopt;
  if (const auto* args = message.find("args")) {
    // The arguments keep the page's own text; the dispatcher's commands read them from it.
    auto checked = support::JsonObjectText::check(support::large_copy(message.value_text(*args)));
    if (!checked) return std::nullopt;  // cannot happen: the message as a whole was checked
    out.args = std::move(*checked);
  }
  return out;
}

std::string reply_script(uint64_t id, bool ok, std::string_view text) {
  static constexpr std::string_view kHead = "window.__tarnBackend.reply(";
  const std::string number = std::to_string(id);
  // Written once into a buffer of its final size: a reply can be megabytes.
  std::string out;
  support::reserve_large(out, kHead.size() + number.size() + 7 + text.size() + (ok ? 0 : text.size() / 4 + 2) + 2);
  out.append(kHead).append(number).append(ok ? ",true," : ",false,");
  if (ok) out.append(text);
  else support::write_json_string(out, text);
  out.append(");");
  return out;
}

}  // namespace tarn2::shell::gtk
