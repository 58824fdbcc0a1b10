#include "support/json_object_text.h"

#include <algorithm>
#include <numeric>

namespace support {

JsonObjectText::JsonObjectText() : text_("{}") {}

Result<JsonObjectText> JsonObjectText::check(std::string text) {
  JsonObjectText doc;
  doc.text_ = std::move(text);
  JsonTextReader rd(doc.text_);
  if (rd.peek_ws() != '{') {
    doc.is_object_ = false;
    if (auto s = rd.check_value(); !s) return fail(s.error());
    if (auto s = rd.end(); !s) return fail(s.error());
    return doc;
  }
  // The same steps as reading the object into a tree, so the same faults are
  // found at the same places.
  if (auto s = rd.enter(); !s) return fail(s.error());
  rd.eat();
  bool first = true;
  std::string key;
  while (true) {
    auto more = rd.next_key(first, key);
    if (!more) return fail(more.error());
    if (!*more) break;
    if (auto s = rd.colon(); !s) return fail(s.error());
    Member m;
    (void)rd.peek_ws();
    m.begin = rd.index();
    if (auto s = rd.check_value(); !s) return fail(s.error());
    m.end = rd.index();
    m.key = std::move(key);
    key.clear();
    doc.members_.push_back(std::move(m));
  }
  if (auto s = rd.end_object(); !s) return fail(s.error());
  rd.leave();
  if (auto s = rd.end(); !s) return fail(s.error());

  // Marks each member whose key comes again; sorting indices keeps this
  // n log n however many members a hostile text has.
  std::vector<size_t> order(doc.members_.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return doc.members_[a].key < doc.members_[b].key; });
  for (size_t i = 1; i < order.size(); ++i) {
    if (doc.members_[order[i]].key == doc.members_[order[i - 1]].key) doc.members_[order[i - 1]].repeated = true;
  }
  return doc;
}

const JsonObjectText::Member* JsonObjectText::find(std::string_view key) const {
  for (const auto& m : members_) {
    if (m.key == key) return &m;
  }
  return nullptr;
}

JsonTextReader JsonObjectText::reader_at(const Member& m) const {
  JsonTextReader rd(text_, m.begin, 1);
  rd.word_errors_as_value();
  return rd;
}

Status read_compact_value(JsonTextReader& rd, std::string& out) {
  (void)rd.peek_ws();
  const size_t begin = rd.index();
  if (auto s = rd.check_value(); !s) return s;
  const std::string_view text = rd.text().substr(begin, rd.index() - begin);
  out.reserve(out.size() + text.size());
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      out.push_back(c);
      if (c == '\\') {
        out.push_back(text[++i]);  // a checked text never ends inside an escape
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '"') in_string = true;
    out.push_back(c);
  }
  return {};
}

}  // namespace support
