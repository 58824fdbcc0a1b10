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
  auto member = [&](std::string_view key) -> Status {
    Member m;
    m.key = std::string(key);
    (void)rd.peek_ws();
    m.begin = rd.index();
    // The fast scan notes an array's layout; only when it cannot vouch for the
    // value does the careful check run, to find the fault and word it.
    if (!scan_json_value(doc.text_, m.begin, 1, JsonTextReader::kMaxDepth, m.end, m.layout)) {
      if (auto s = rd.check_value(); !s) return s;
      m.end = rd.index();
    }
    rd.skip_to(m.end);
    doc.members_.push_back(std::move(m));
    return {};
  };
  if (auto s = for_each_member(rd, member); !s) return fail(s.error());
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
  rd.refuse_repeated_keys();
  if (m.layout.count > 0) rd.know_layout(m.layout);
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
