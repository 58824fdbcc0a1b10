// The JSON core: float and string forms, syntax errors with positions, nesting
// limits, and records read and written through their field tables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/json_codec.h"

namespace {

// The nested record: one required field, one optional and one with an absent value, so that a
// short array or object can be checked against each kind.
struct Inner {
  bool on = false;
  std::optional<std::string> name;
  // A plain Inner starts at 0, while reading a document without this key gives the 7 from the
  // field table. The two differ on purpose in the checks, so that a reader which merely left the
  // member alone would show.
  uint32_t count = 0;
};

// One record holding the shapes the codec must handle: a nested record, a list, a string-keyed
// map, a free JSON value and plain scalars.
struct Outer {
  uint32_t version = 0;
  Inner inner;
  std::vector<std::string> tags;
  std::map<std::string, double> levels;
  support::Json extra;
  double gain = 0.0;
  bool non_zero_cross = false;
};

}  // namespace

// The specialisations stand outside the unnamed namespace because it does not enclose support, and
// before the first read or write of either record, since a specialisation must be declared before
// it is used.
template <>
struct support::RecordTraits<Inner> {
  static constexpr std::string_view name = "Inner";
  // The order here matters: it is the order of written members and the meaning of positions in the
  // array form, so [true, "x"] fills on and name and leaves count to its absent value of 7.
  static inline const auto fields = std::make_tuple(support::required("on", &Inner::on),
                                                    support::optional("name", &Inner::name),
                                                    support::defaulted("count", &Inner::count, 7u));
};

template <>
struct support::RecordTraits<Outer> {
  static constexpr std::string_view name = "Outer";
  // Inserting or moving an entry changes the expected output, the array cases and the "7 elements"
  // in their messages. The alias is accepted on reading only; writing uses nonZeroCross.
  static inline const auto fields = std::make_tuple(
      support::required("version", &Outer::version), support::required("inner", &Outer::inner),
      support::defaulted("tags", &Outer::tags), support::defaulted("levels", &Outer::levels),
      support::defaulted("extra", &Outer::extra), support::defaulted("gain", &Outer::gain, -40.0),
      support::defaulted("nonZeroCross", &Outer::non_zero_cross).with_alias("abruptEnd"));
};

namespace {

using support::Json;

// Reads the record straight from the text, so an error carries the line and column where reading
// stopped.
std::string text_error(std::string_view text) {
  auto r = support::read_from_text<Outer>(text);
  return r ? std::string("ok") : r.error().to_string();
}

// Parses the whole text into a tree first and then reads the record from that. Faults of the text
// itself come back marked "syntax: " with a position; faults of the record have none, as a tree
// keeps no places.
std::string value_error(std::string_view text) {
  auto v = support::parse_json_text(text);
  if (!v) return "syntax: " + v.error().to_string();
  auto r = support::read_from_value<Outer>(*v);
  return r ? std::string("ok") : r.error().to_string();
}

TEST(JsonFloat, ShortestFormsFollowTheFixedLayout) {
  // Decimal exponents from -5 to 15 are written out in full and others in exponent form: 0.00001
  // stays plain but 0.000001 becomes 1e-6, and 1e15 gets sixteen digits and ".0" while 1e16
  // becomes 1e+16. Whole numbers keep ".0", and negative zero its sign.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {350.0, "350.0"},
      {100.0, "100.0"},
      {-6.0, "-6.0"},
      {-0.2, "-0.2"},
      {99.9, "99.9"},
      {0.01, "0.01"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1e16, "1e+16"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {123456.789, "123456.789"},
      {1.8446744073709552e19, "1.8446744073709552e+19"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(support::format_f64(value), expected) << value;
  // JSON has no text for NaN or infinity, so both become null.
  EXPECT_EQ(support::format_f64(std::nan("")), "null");
  EXPECT_EQ(support::format_f64(std::numeric_limits<double>::infinity()), "null");
  // The shortest digits must be sought for a float, not for its value widened to double, which
  // would give 0.10000000149011612.
  EXPECT_EQ(support::format_f32(0.1f), "0.1");
  EXPECT_EQ(support::format_f32(-60.0f), "-60.0");
}

TEST(JsonString, EscapesOnlyWhatJsonRequires) {
  EXPECT_EQ(support::json_string("a\"b\\c\nd\x01/\x7f\xc3\xa9\xe6\x97\xa5\b\f\r\t\x1f"),
            "\"a\\\"b\\\\c\\nd\\u0001/\x7f\xc3\xa9\xe6\x97\xa5\\b\\f\\r\\t\\u001f\"");
  // Invalid UTF-8 from the system never reaches the output as raw bytes.
  EXPECT_EQ(support::json_string("a\xff"
                                 "b"),
            "\"a\xEF\xBF\xBD"
            "b\"");
}

TEST(JsonSyntax, ErrorsNameThePlace) {
  // Columns count from 1 and usually name the offending character, as the 2 at column 4 of "[1
  // 2]". At the end of the input they name the last character read, which is why empty text gives
  // column 0. A line break starts the count again.
  const std::pair<const char*, const char*> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1, 2", "EOF while parsing a list at line 1 column 5"},
      {"{\"a\": 1", "EOF while parsing an object at line 1 column 7"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\": 1 \"b\": 2}", "expected `,` or `}` at line 1 column 9"},
      {"trux", "expected ident at line 1 column 4"},
      {"[1, }", "expected value at line 1 column 5"},
      {"{1: 2}", "key must be a string at line 1 column 2"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e999", "number out of range at line 1 column 5"},
      {"\"\\udc00\"", "invalid unicode code point at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[\n  1,\n  x]", "expected value at line 3 column 3"},
  };
  for (const auto& [text, expected] : cases) {
    auto r = support::parse_json_text(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().to_string(), expected) << text;
  }
  // The doubled backslashes leave JSON escapes in the text, so the parser must join the surrogates
  // d83d and de00 into U+1F600, four bytes in UTF-8.
  auto pair = support::parse_json_text("\"\\ud83d\\ude00\"");
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->get<std::string>(), "\xF0\x9F\x98\x80");
}

TEST(JsonSyntax, NestingStopsAt128Levels) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The 128th opening bracket is the one refused, hence column 128 in the error below.
  EXPECT_TRUE(support::parse_json_text(nested(127)));
  auto deep = support::parse_json_text(nested(128));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().to_string(), "recursion limit exceeded at line 1 column 128");

  // Counted from the document's outermost value: the record is level 1.
  const std::string head = R"({"version":1,"inner":{"on":true},"extra":)";
  // With the record as level 1, 126 arrays inside it reach level 127 and pass; one more reaches
  // 128. The second check compares only the first 24 characters, the reason without its position.
  EXPECT_EQ(text_error(head + nested(126) + "}"), "ok");
  EXPECT_EQ(text_error(head + nested(127) + "}").substr(0, 24), "recursion limit exceeded");
  // The same nesting under a key that is no field is skipped, however deep.
  EXPECT_EQ(text_error(R"({"version":1,"inner":{"on":true},"unknown":)" + nested(5000) + "}"), "ok");
}

TEST(JsonRecord, ReadsFromTextAndValueAlike) {
  // One document for several rules at once: inner in array form and cut short, a map key given
  // twice, a field under its alias and a key that is no field.
  const char* doc = R"({"version": 3, "inner": [true, "x"], "tags": ["a", "b"],
      "levels": {"k": 1, "k": 2.5}, "abruptEnd": true, "other": {"x": [1]}})";
  auto from_text = support::read_from_text<Outer>(doc);
  ASSERT_TRUE(from_text) << from_text.error().to_string();
  EXPECT_EQ(from_text->version, 3u);
  EXPECT_TRUE(from_text->inner.on);
  EXPECT_EQ(from_text->inner.name, "x");
  EXPECT_EQ(from_text->inner.count, 7u);      // absent value, not the type's zero
  EXPECT_EQ(from_text->levels.at("k"), 2.5);  // a repeated map key keeps the last value
  EXPECT_TRUE(from_text->non_zero_cross);
  // The key is absent, so the value comes from the field table and not from the member's own 0.0.
  EXPECT_EQ(from_text->gain, -40.0);
  const auto value = support::parse_json_text(doc);
  ASSERT_TRUE(value);
  auto from_value = support::read_from_value<Outer>(*value);
  ASSERT_TRUE(from_value);
  // The records define no equality, so their written texts are compared instead.
  EXPECT_EQ(support::write_compact(*from_value), support::write_compact(*from_text));
  // Members come out in field-table order whatever the order read, the alias gives way to the main
  // name, and an extra that was never given is null.
  EXPECT_EQ(support::write_compact(*from_text),
            R"({"version":3,"inner":{"on":true,"name":"x","count":7},"tags":["a","b"],)"
            R"("levels":{"k":2.5},"extra":null,"gain":-40.0,"nonZeroCross":true})");
}

TEST(JsonRecord, ErrorTextsFromTextAndFromValue) {
  // A tree holds one entry for a repeated key, so only the text reader can refuse the repeat. A
  // key and its alias are two different entries, which both readers can see.
  struct Case {
    const char* name;
    const char* doc;
    const char* from_text;
    const char* from_value;
  };
  // The number cases turn on form as well as size: 1e3 is refused as floating point though its
  // value is whole, and 4294967296 is one more than a u32 holds. The long array fails at its
  // eighth element, the 9 at column 34. A value under an unknown key is skipped, yet must still be
  // well formed.
  const Case cases[] = {
      {"empty object", "{}", "missing field `version` at line 1 column 2", "missing field `version`"},
      {"null record", "null", "invalid type: null, expected struct Outer at line 1 column 4",
       "invalid type: null, expected struct Outer"},
      {"duplicate key", R"({"version":1,"version":2})", "duplicate field `version` at line 1 column 22", ""},
      {"key and alias", R"({"version":1,"inner":{"on":true},"nonZeroCross":true,"abruptEnd":false})",
       "duplicate field `nonZeroCross` at line 1 column 64", "duplicate field `nonZeroCross`"},
      {"fraction for u32", R"({"version":5.0})", "invalid type: floating point `5.0`, expected u32 at line 1 column 14",
       "invalid type: floating point `5.0`, expected u32"},
      {"exponent for u32", R"({"version":1e3})",
       "invalid type: floating point `1000.0`, expected u32 at line 1 column 14",
       "invalid type: floating point `1000.0`, expected u32"},
      {"negative u32", R"({"version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 13",
       "invalid value: integer `-1`, expected u32"},
      {"u32 overflow", R"({"version":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 21",
       "invalid value: integer `4294967296`, expected u32"},
      {"string for bool", R"({"version":1,"inner":{"on":"yes\n"}})",
       "invalid type: string \"yes\\n\", expected a boolean at line 1 column 34",
       "invalid type: string \"yes\\n\", expected a boolean"},
      {"null for defaulted", R"({"version":1,"inner":{"on":true},"gain":null})",
       "invalid type: null, expected f64 at line 1 column 44", "invalid type: null, expected f64"},
      {"map for list", R"({"version":1,"inner":{"on":true},"tags":{}})",
       "invalid type: map, expected a sequence at line 1 column 40", "invalid type: map, expected a sequence"},
      // In the array form an optional field without an absent value is due too.
      {"optional due in array", R"({"version":1,"inner":[true]})",
       "invalid length 1, expected struct Inner with 3 elements at line 1 column 27",
       "invalid length 1, expected struct Inner with 3 elements"},
      {"short array", "[1]", "invalid length 1, expected struct Outer with 7 elements at line 1 column 3",
       "invalid length 1, expected struct Outer with 7 elements"},
      {"long array", R"([1,[true,null],[],{},null,1,true,9])", "trailing characters at line 1 column 34",
       "invalid length 8, expected fewer elements in array"},
      {"trailing comma in record array", R"([1,[true,null],[],{},null,1,true,])", "trailing comma at line 1 column 34",
       "syntax: trailing comma at line 1 column 34"},
      {"malformed ignored value", R"({"version":1,"inner":{"on":true},"zzz":[1,}})",
       "expected value at line 1 column 43", "syntax: expected value at line 1 column 43"},
      // Text takes members in text order; a value tree in key order.
      {"two faults", R"({"version":1,"inner":{"on":true,"name":1,"count":"x"}})",
       "invalid type: integer `1`, expected a string at line 1 column 40", "invalid type: string \"x\", expected u32"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_error(c.doc), c.from_text) << c.name;
    // An empty from_value means the case is checked through the text reader alone.
    if (*c.from_value) {
      EXPECT_EQ(value_error(c.doc), c.from_value) << c.name;
    }
  }
  // A float field takes integers; an optional takes null.
  EXPECT_EQ(text_error(R"({"version":1,"inner":{"on":false,"name":null},"gain":-60})"), "ok");
}

// The same record goes out as indented text, as a value tree and as that tree's compact text.
// Absent values play no part in writing: count was never set and appears as 0, not 7.
TEST(JsonRecord, WritesThreeForms) {
  Outer rec;
  rec.version = 4;
  rec.inner.on = true;
  rec.tags = {"a", "b"};
  rec.gain = std::nan("");
  // The keys are given as z then a, to show that a free JSON value is written in key order.
  rec.extra = Json::object({{"z", 1}, {"a", Json::array()}});
  EXPECT_EQ(support::write_pretty(rec),
            "{\n"
            "  \"version\": 4,\n"
            "  \"inner\": {\n"
            "    \"on\": true,\n"
            "    \"name\": null,\n"
            "    \"count\": 0\n"
            "  },\n"
            "  \"tags\": [\n"
            "    \"a\",\n"
            "    \"b\"\n"
            "  ],\n"
            "  \"levels\": {},\n"
            "  \"extra\": {\n"
            "    \"a\": [],\n"
            "    \"z\": 1\n"
            "  },\n"
            "  \"gain\": null,\n"
            "  \"nonZeroCross\": false\n"
            "}");
  // The tree sorts its keys, so extra comes first and version last here, unlike the indented text
  // above, which follows the field table.
  const Json value = support::write_to_value(rec);
  EXPECT_EQ(support::to_compact(value),
            R"({"extra":{"a":[],"z":1},"gain":null,"inner":{"count":0,"name":null,"on":true},)"
            R"("levels":{},"nonZeroCross":false,"tags":["a","b"],"version":4})");
  // NaN does not survive a store and reload.
  EXPECT_EQ(value_error(support::to_compact(value)), "invalid type: null, expected f64");
}

}  // namespace
