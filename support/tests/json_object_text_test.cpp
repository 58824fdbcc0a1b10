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
TEST(JsonObjectText, MapsInArgumentsRefuseRepeatedKeys) {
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
