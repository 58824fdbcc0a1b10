// A document checked once and read member by member from its text: the same
// faults as a value tree's reader, duplicate keys seen, values carried as text.
#include <gtest/gtest.h>

#include "support/json_codec.h"
#include "support/json_object_text.h"

namespace {

struct Pair {
  uint32_t a = 0;
  std::string b;
};

}  // namespace

template <>
struct support::RecordTraits<Pair> {
  static constexpr std::string_view name = "Pair";
  static inline const auto fields = std::make_tuple(support::required("a", &Pair::a), support::required("b", &Pair::b));
};

namespace {

using support::JsonObjectText;

TEST(JsonObjectText, FindsTheSameFaultsAsAValueTree) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string docs[] = {
      "",
      "{",
      R"({"a":1,})",
      R"({"a" 1})",
      R"({"a":1 "b":2})",
      R"({"a":[1,2})",
      R"({"a":"\x"})",
      R"({"a":"\ud800x"})",
      "{\"a\":\"\xff\"}",
      R"({"a":01})",
      R"({"a":1e999})",
      R"({"a":tru})",
      R"({1:2})",
      R"({"a":1} x)",
      R"({"a":{"b":[1,]}})",
      "{\"a\":" + nested(126) + "}",
      "{\"a\":" + nested(127) + "}",
      nested(128),
      R"([1,2,{"a":}])",
      "\n\n  {\"a\":\n  x}",
      // Long strings, where the fast scan takes sixteen bytes at a time.
      "{\"a\":\"0123456789abcdefghij\tklm\"}",
      "{\"a\":\"0123456789abcdefg\xc3\xa9h\xe6\x97\xa5ijklmnopqrstuvwxyz\"}",
      "{\"a\":\"0123456789abcdefg\xc3(hijklmnopqrstuvwxyz\"}",
      "{\"a\":\"0123456789abcdefghijklmnopqrs\xed\xa0\x80tu\"}",
      R"({"a":"0123456789abcdefghijklmnopqrstu\ud83d\ude00vwxyz\u00e9\/\""})",
      R"({"a":"0123456789abcdefghijklmnopqrstu\ude00"})",
      R"({"a":"0123456789abcdefghijklmnopqrstu\u12g4"})",
      R"({"a":"0123456789abcdefghijklmnopqrstuvwxyz)",
      R"({"a":[-0, -0.5e-3, 1E+2, 123456789012345678901234567890, 1e-999, -]})",
      R"({"a":[1.]})",
      R"({"a":[1e]})",
      R"({"a":[-01]})",
      R"({"a":[2e308]})",
      R"({"a":[nul]})",
      R"({"a":[true,false,null,{},[],{"":""}]})",
      R"({"a":{"b":1,}})",
      R"({"a":{"b" 1}})",
      R"({"a":{"b":1 "c":2}})",
  };
  for (const auto& doc : docs) {
    auto tree = support::parse_json_text(doc);
    auto text = JsonObjectText::check(doc);
    ASSERT_EQ(static_cast<bool>(tree), static_cast<bool>(text)) << doc;
    if (!tree) {
      EXPECT_EQ(text.error().to_string(), tree.error().to_string()) << doc;
    }
  }
}

TEST(JsonObjectText, LocatesMembersAndMarksRepeatedKeys) {
  auto doc = JsonObjectText::check(R"( { "path" : "a b" , "n\u0061me":[1, {"x":2}], "path":null, "z": -1.5e3 } )");
  ASSERT_TRUE(doc);
  ASSERT_TRUE(doc->is_object());
  ASSERT_EQ(doc->members().size(), 4u);
  const auto* path = doc->find("path");
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(doc->value_text(*path), "\"a b\"");
  EXPECT_TRUE(path->repeated);
  const auto* name = doc->find("name");  // keys are compared with their escapes resolved
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(doc->value_text(*name), R"([1, {"x":2}])");
  EXPECT_FALSE(name->repeated);
  EXPECT_EQ(doc->value_text(*doc->find("z")), "-1.5e3");
  EXPECT_EQ(doc->find("missing"), nullptr);

  auto list = JsonObjectText::check("[1]");
  ASSERT_TRUE(list);
  EXPECT_FALSE(list->is_object());
  EXPECT_TRUE(list->members().empty());
  EXPECT_TRUE(JsonObjectText().is_object());
}

// Read as a command argument: the reasons a value tree's reader gave, without a
// position, but in text order and with repeated keys refused.
std::string argument_error(const std::string& value) {
  auto doc = JsonObjectText::check(R"({"arg":)" + value + "}");
  if (!doc) return "syntax: " + doc.error().to_string();
  auto rd = doc->reader_at(*doc->find("arg"));
  Pair out;
  auto read = support::Codec<Pair>::read_text(rd, out);
  if (read) return "ok " + support::write_compact(out);
  return read.error().message;  // the reason; the page never gets the position
}

TEST(JsonObjectText, ArgumentsReadFromTextKeepTheirReasons) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"b":"x","a":1})", R"(ok {"a":1,"b":"x"})"},
      {R"([1,"x"])", R"(ok {"a":1,"b":"x"})"},
      {R"({"a":1,"b":"x","a":2})", "duplicate field `a`"},
      {R"({"a":1})", "missing field `b`"},
      {R"({"a":-1,"b":2})", "invalid value: integer `-1`, expected u32"},
      {R"({"b":2,"a":-1})", "invalid type: integer `2`, expected a string"},  // the first in text order
      {R"([1,"x",3,4])", "invalid length 4, expected fewer elements in array"},
      {R"([1])", "invalid length 1, expected struct Pair with 2 elements"},
      {"true", "invalid type: boolean `true`, expected struct Pair"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(argument_error(value), expected) << value;

  // Read from a text of its own, the long array keeps the text reader's words.
  auto plain = support::read_from_text<Pair>(R"([1,"x",3])");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().to_string(), "trailing characters at line 1 column 8");
}

// A map given as a command's argument refuses a key given twice, as records do;
// read from a file of its own it keeps the last, as stored files may rely on.
TEST(JsonObjectText, ArgumentsRefuseRepeatedKeysAtAnyDepth) {
  using Widths = std::map<std::string, uint32_t>;
  auto doc = JsonObjectText::check(R"({"widths":{"name":200,"size":80,"name":120}})");
  ASSERT_TRUE(doc);
  auto rd = doc->reader_at(*doc->find("widths"));
  Widths widths;
  auto read = support::Codec<Widths>::read_text(rd, widths);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "duplicate field `name`");

  auto from_file = support::read_from_text<Widths>(R"({"name":200,"size":80,"name":120})");
  ASSERT_TRUE(from_file);
  EXPECT_EQ(from_file->at("name"), 120u);

  // An argument taken as any JSON value is refused the same way, however deep
  // the repeated key lies; equal keys in different objects are not repeats.
  struct Case {
    const char* value;
    const char* refused;  // nullptr: read
  };
  for (const Case& c : {
           Case{R"({"a":1,"a":2})", "duplicate field `a`"},
           Case{R"([{"x":[{"k":1,"k":1}]}])", "duplicate field `k`"},
           Case{R"({"a":{"b":1},"c":{"b":2}})", nullptr},
           Case{R"({"a\u0062":1,"ab":2})", "duplicate field `ab`"},
       }) {
    auto args = JsonObjectText::check(std::string(R"({"value":)") + c.value + "}");
    ASSERT_TRUE(args) << c.value;
    auto at = args->reader_at(*args->find("value"));
    support::Json tree;
    auto got = support::Codec<support::Json>::read_text(at, tree);
    if (c.refused == nullptr) {
      EXPECT_TRUE(got) << c.value;
    } else {
      ASSERT_FALSE(got) << c.value;
      EXPECT_EQ(got.error().message, c.refused) << c.value;
    }
    // Read from a file of its own, a repeated key keeps the last as before.
    EXPECT_TRUE(support::parse_json_text(c.value)) << c.value;
  }
}

// The check notes where a top-level array's elements start, every stride, so
// that a long list can be sized and shared out; nested arrays are not counted.
TEST(JsonObjectText, NotesTheLayoutOfArrays) {
  std::string list = "[";
  for (size_t i = 0; i < 600; ++i) list += (i > 0 ? ", " : " ") + std::string(i % 2 == 0 ? "[1,[2,3]]" : "\"s,]\"");
  list += " ]";
  auto doc = JsonObjectText::check(R"({"n":1,"list":)" + list + R"(,"empty":[]})");
  ASSERT_TRUE(doc);
  const auto& layout = doc->find("list")->layout;
  EXPECT_EQ(layout.count, 600u);
  ASSERT_EQ(layout.starts.size(), 3u);  // elements 0, 256 and 512
  const std::string_view text = doc->text();
  EXPECT_EQ(text.substr(layout.begin, 2), "[ ");
  EXPECT_EQ(text.substr(layout.starts[0], 9), "[1,[2,3]]");
  EXPECT_EQ(text.substr(layout.starts[1], 9), "[1,[2,3]]");
  EXPECT_EQ(text.substr(layout.starts[2], 9), "[1,[2,3]]");
  EXPECT_EQ(text.substr(layout.end - 2, 3), " ],");
  EXPECT_EQ(doc->find("empty")->layout.count, 0u);
  EXPECT_EQ(doc->find("n")->layout.count, 0u);
}

// A long list (over 256 KB) is located by its strings and brackets alone and
// then checked a stride per core; whatever is wrong in it, and wherever, the
// check must give the value tree's error, and for a good list the same layout.
struct LongList {
  std::string text;
  std::vector<size_t> starts;  // of every element
};

LongList long_list(size_t count, size_t odd_one = SIZE_MAX, const std::string& odd_text = "") {
  // Strings that hold brackets, commas, quotes and backslashes, of varying
  // lengths so that every place in a 64-byte block is met.
  LongList out;
  out.text = R"({"a":1,"list":[)";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out.text += i % 3 == 0 ? ",\n  " : ",";
    out.starts.push_back(out.text.size());
    if (i == odd_one) {
      out.text += odd_text;
      continue;
    }
    const std::string pad(i % 37, 'x');
    out.text += R"(["f)" + std::to_string(i) + R"(",{"name":"kick \"7\" [a,b]{c} )" + pad + R"(\\","n":)" +
                std::to_string(i) + ",\"u\":\"\xc3\xa9\xe6\x97\xa5\\u00e9\\\\\\\"\"},[1,[2,{}]],true,null,\"\\\\\"]";
  }
  out.text += R"(],"z":"end"})";
  return out;
}

TEST(JsonObjectText, LongListsGiveTheFaultsAndLayoutOfOnePass) {
  constexpr size_t kCount = 3000;
  ASSERT_GT(long_list(kCount).text.size(), 300'000u);
  const std::string nested = std::string(130, '[') + std::string(130, ']');
  const std::pair<const char*, std::string> odd_elements[] = {
      {"a quote not escaped", R"(["f",{"name":"a"b,]}"}])"},
      {"an unknown escape", R"(["f",{"name":"a\xb"}])"},
      {"an escape cut short", R"(["f","ab\u12"])"},
      {"a lone surrogate", R"(["f","\ud800"])"},
      {"bad UTF-8", "[\"f\",\"a\xff\"]"},
      {"a truncated sequence", "[\"f\",\"a\xe6\x97\"]"},
      {"a control byte", "[\"f\",\"a\tb\"]"},
      {"a bracket of the wrong kind", R"(["f"})"},
      {"a missing comma", R"(["f"] ["g"])"},
      {"a missing colon", R"(["f",{"a" 1}])"},
      {"a leading zero", R"(["f",01])"},
      {"a broken word", R"(["f",tru])"},
      {"a sign alone", R"(["f",-])"},
      {"nesting too deep", "[\"f\"," + nested + "]"},
      // Well formed, though the quick scan leaves them to the careful one.
      {"a repeated key", R"(["f",{"a":1,"a":2}])"},
      {"a long number", "[\"f\",1" + std::string(400, '0') + "]"},
      {"a number too large", R"(["f",1e999])"},
      {"backslashes before a quote", R"(["f","\\\\","\\\"]\"",[]])"},
  };
  auto same_as_tree = [](const std::string& doc, const std::string& what, bool fault_in_list = true) {
    auto tree = support::parse_json_text(doc);
    auto text = JsonObjectText::check(doc);
    ASSERT_EQ(static_cast<bool>(tree), static_cast<bool>(text)) << what;
    if (tree) return;
    EXPECT_EQ(text.error().to_string(), tree.error().to_string()) << what;
    if (fault_in_list) {
      // The quick check alone never vouches for a broken list.
      support::ArrayLayout layout;
      const size_t begin = doc.find('[');
      EXPECT_FALSE(support::scan_long_array(doc, begin, 1, 127, layout)) << what;
    }
  };
  for (const auto& [what, odd] : odd_elements) {
    for (const size_t at : {size_t{5}, size_t{1300}, kCount - 1}) {
      const LongList list = long_list(kCount, at, odd);
      same_as_tree(list.text, std::string(what) + " at element " + std::to_string(at));
    }
  }
  const std::string good = long_list(kCount).text;
  const size_t close = good.rfind("],\"z\"");
  const std::pair<const char*, std::string> odd_docs[] = {
      {"cut short", good.substr(0, good.size() * 7 / 10)},
      {"cut inside an escape", good.substr(0, good.rfind("\\u00e9") + 3)},
      {"a trailing comma", good.substr(0, close) + "," + good.substr(close)},
      {"no closing bracket", good.substr(0, close) + good.substr(close + 1)},
  };
  for (const auto& [what, doc] : odd_docs) same_as_tree(doc, what);
  // The list closes early and is well formed; what follows it is not.
  same_as_tree(long_list(kCount, 1300, R"(["f"]])").text, "a bracket too many", false);
  same_as_tree(good + " x", "trailing characters", false);

  // A good list: the layout a single pass notes (every 256th element's start).
  const LongList list = long_list(kCount);
  support::ArrayLayout quick;
  ASSERT_TRUE(support::scan_long_array(list.text, list.text.find('['), 1, 127, quick));
  auto doc = JsonObjectText::check(list.text.substr(0, list.text.size() - 1) + R"(,"list":0})");
  ASSERT_TRUE(doc);
  const auto* member = doc->find("list");
  ASSERT_NE(member, nullptr);
  EXPECT_TRUE(member->repeated);  // the key comes again after the long list
  const auto& layout = member->layout;
  EXPECT_EQ(layout.count, kCount);
  ASSERT_EQ(layout.starts.size(), (kCount + 255) / 256);
  for (size_t s = 0; s < layout.starts.size(); ++s) EXPECT_EQ(layout.starts[s], list.starts[s * 256]) << s;
  EXPECT_EQ(doc->text().substr(layout.begin, 1), "[");
  EXPECT_EQ(layout.end, close + 1);
  EXPECT_EQ(doc->value_text(*member).size(), layout.end - layout.begin);
  EXPECT_EQ(quick.starts, layout.starts);
  EXPECT_EQ(quick.end, layout.end);
}

TEST(JsonObjectText, RawValuesAreCarriedCompactAndInOrder) {
  auto doc = JsonObjectText::check("{\"p\": { \"z\" : [1 ,\n 2.50], \"a\":\"x y\\\" \\\\\", \"z\": null }}");
  ASSERT_TRUE(doc);
  auto rd = doc->reader_at(*doc->find("p"));
  support::RawJson raw;
  ASSERT_TRUE(support::Codec<support::RawJson>::read_text(rd, raw));
  EXPECT_EQ(raw.text, R"({"z":[1,2.50],"a":"x y\" \\","z":null})");
  support::JsonOut out(false);
  out.begin_array();
  out.element();
  support::Codec<support::RawJson>::write(out, raw);
  out.end_array();
  EXPECT_EQ(out.take(), "[" + raw.text + "]");
}

}  // namespace
