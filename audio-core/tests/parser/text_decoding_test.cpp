/*
 * Feeds raw bytes to the text decoders and compares the UTF-8 that comes out. The first tests
 * cover the chunk-level functions, which choose an encoding, trim, and report empty results, along
 * with the parser for pairs such as "3/12". The last test goes one level down to the separate
 * UTF-8, Shift_JIS and UTF-16 decoders, where each result carries a flag for malformed input as
 * well as the text. The cases are tables of name, input and expectation, and the name is printed
 * on failure.
 */
#include <gtest/gtest.h>

#include "parser/byte_builder.h"
#include "parser/chunk_text.h"
#include "text/legacy_text.h"

using namespace audio_core;
using test_bytes::Bytes;

namespace {
// A string literal passed here ends at its first zero byte, so inputs with inner zeros are spelled
// out as byte lists instead.
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
}  // namespace

TEST(ChunkText, DecodingPicksTheEncoding) {
  struct Case {
    const char* name;
    Bytes in;
    std::string fixed;
  };
  // Valid UTF-8 is taken first, then Shift_JIS, and input that fits neither is read as UTF-8 with
  // replacements. In "Caf" plus E9, the E9 is a Shift_JIS lead byte without a trail, so both fail.
  // UTF-16 with an odd byte also ends up as UTF-8: FF, FE and E5 give one replacement each, then
  // 65 and 2C read as "e,". U+FEFF is not white space, so trimming leaves it in place.
  const Case cases[] = {
      {"utf-8 as is", bytes("Café ☕"), "Café ☕"},
      {"shift_jis 日本語", {0x93, 0xFA, 0x96, 0x7B, 0x8C, 0xEA}, "日本語"},
      {"shift_jis half-width kana", {0xB1, 0xB2}, "ｱｲ"},
      {"latin-1 falls back to replacement", {0x43, 0x61, 0x66, 0xE9}, "Caf\uFFFD"},
      {"utf-16le after FF FE", {0xFF, 0xFE, 0xE5, 0x65, 0x2C, 0x67}, "日本"},
      {"utf-16be after FE FF", {0xFE, 0xFF, 0x65, 0xE5, 0x67, 0x2C}, "日本"},
      {"utf-16 with odd byte is malformed", {0xFF, 0xFE, 0xE5, 0x65, 0x2C}, "\uFFFD\uFFFD\uFFFDe,"},
      {"bom then invalid utf-8", {0xEF, 0xBB, 0xBF, 0x41, 0xFF}, "\uFEFFA\uFFFD"},
      {"cut at zero", {'T', 'i', 't', 'l', 'e', 0, 'x', 'y'}, "Title"},
      {"ideographic spaces trimmed", bytes("\u3000\u3000名前\u3000"), "名前"},
      {"all white space set", bytes("\t\n\v\f\r \u0085\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205Fx"), "x"},
      {"bom kept", bytes("\uFEFFabc "), "\uFEFFabc"},
  };
  for (const auto& c : cases) EXPECT_EQ(parser::decode_fixed_text(c.in), c.fixed) << c.name;
}

TEST(ChunkText, ChunkTextKeepsInnerZerosAndDropsTrailingOnes) {
  const Bytes title = {'T', 'i', 't', 'l', 'e', 0, 'x', 'y'};
  // The limit may exceed the input, as 100 does for 8 bytes. The expected string needs its
  // explicit length, or it would end at the inner zero.
  EXPECT_EQ(parser::decode_chunk_text(title, 100), std::string("Title\0xy", 8));
  EXPECT_EQ(parser::decode_chunk_text(title, 5), "Title");
  EXPECT_EQ(parser::decode_chunk_text(title, 0), std::nullopt);
  EXPECT_EQ(parser::decode_chunk_text({}, 10), std::nullopt);
  EXPECT_EQ(parser::decode_chunk_text(Bytes{0, 0, 0}, 10), std::nullopt);
  // Trailing zeros go before white space is trimmed. Here the final space shields the zero, which
  // stays once the space is removed. In the next case the zeros go first, then the spaces, and
  // nothing is left.
  EXPECT_EQ(parser::decode_chunk_text(Bytes{'a', 'b', 0, ' '}, 10), std::string("ab\0", 3));
  EXPECT_EQ(parser::decode_chunk_text(Bytes{' ', ' ', 0, 0}, 10), std::nullopt);
}

TEST(ChunkText, NumberPairs) {
  using parser::NumberPair;
  // The first number decides whether there is a pair at all. A second one that is missing, not a
  // number or above 4294967295 is merely absent, while the same trouble in the first refuses the
  // whole text.
  EXPECT_EQ(parser::parse_number_pair(" 3 / 12 "), (NumberPair{3, 12}));
  EXPECT_EQ(parser::parse_number_pair("3/x"), (NumberPair{3, std::nullopt}));
  EXPECT_EQ(parser::parse_number_pair("3/"), (NumberPair{3, std::nullopt}));
  EXPECT_EQ(parser::parse_number_pair("3/4294967296"), (NumberPair{3, std::nullopt}));
  EXPECT_EQ(parser::parse_number_pair("+7"), (NumberPair{7, std::nullopt}));
  EXPECT_EQ(parser::parse_number_pair("007"), (NumberPair{7, std::nullopt}));
  EXPECT_EQ(parser::parse_number_pair("4294967295"), (NumberPair{4294967295u, std::nullopt}));
  EXPECT_EQ(parser::parse_number_pair("x/12"), std::nullopt);
  EXPECT_EQ(parser::parse_number_pair(""), std::nullopt);
  EXPECT_EQ(parser::parse_number_pair("-1"), std::nullopt);
  EXPECT_EQ(parser::parse_number_pair("+"), std::nullopt);
  EXPECT_EQ(parser::parse_number_pair("4294967296"), std::nullopt);
  EXPECT_EQ(parser::parse_number_pair("1 2"), std::nullopt);
}

TEST(LegacyText, MalformedInputRules) {
  struct Case {
    const char* name;
    Bytes in;
    std::string out;
    bool malformed;
  };
  // UTF-8: one replacement per maximal malformed subpart.
  const Case utf8[] = {
      {"truncated three-byte", {0xE3, 0x81}, "\uFFFD", true},
      {"truncated then ascii", {0xE3, 0x81, 0x41}, "\uFFFDA", true},
      {"overlong lead", {0xC0, 0xAF}, "\uFFFD\uFFFD", true},
      {"surrogate", {0xED, 0xA0, 0x80}, "\uFFFD\uFFFD\uFFFD", true},
      {"F0 then bad second", {0xF0, 0x80, 0x80}, "\uFFFD\uFFFD\uFFFD", true},
      {"valid four-byte", {0xF0, 0x9F, 0x8E, 0xB5}, "\U0001F3B5", false},
  };
  // E3 81 is a proper start of a sequence, so it earns a single replacement. ED A0 80 earns three,
  // because A0 may not follow ED and the two left-over bytes then fail one by one.
  for (const auto& c : utf8) {
    const auto d = text::decode_utf8(c.in);
    EXPECT_EQ(d.text, c.out) << c.name;
    EXPECT_EQ(d.malformed, c.malformed) << c.name;
  }
  // After a failed pair, an ASCII trail byte is read again as its own character, so 85 40 gives a
  // replacement and "@". A non-ASCII trail is consumed with its lead, so 85 80 gives one
  // replacement only.
  const Case sjis[] = {
      {"ascii and 0x80", {0x41, 0x80}, "A\u0080", false},
      {"lead then non-trail ascii re-reads it", {0x93, 0x20}, "\uFFFD ", true},
      {"ascii trail byte makes a pair", {0x93, 0x41}, "鄭", false},
      {"unmapped pair re-reads an ascii trail", {0x85, 0x40}, "\uFFFD@", true},
      {"unmapped pair eats a non-ascii trail", {0x85, 0x80}, "\uFFFD", true},
      {"user-defined area", {0xF0, 0x40}, "\uE000", false},
      {"nec row 13", {0x87, 0x40}, "\u2460", false},
      {"ibm extension", {0xFA, 0x40}, "\u2170", false},
      {"wave dash", {0x81, 0x60}, "\uFF5E", false},
      {"lone lead at end", {0x41, 0x93}, "A\uFFFD", true},
      {"A0 is malformed", {0xA0}, "\uFFFD", true},
      {"FD is malformed", {0xFD}, "\uFFFD", true},
  };
  for (const auto& c : sjis) {
    const auto d = text::decode_shift_jis(c.in);
    EXPECT_EQ(d.text, c.out) << c.name;
    EXPECT_EQ(d.malformed, c.malformed) << c.name;
  }
  const Case utf16[] = {
      {"pair", {0x3C, 0xD8, 0xB5, 0xDF}, "\U0001F3B5", false},
      {"lone high then letter", {0x3C, 0xD8, 0x41, 0x00}, "\uFFFDA", true},
      {"lone low", {0xB5, 0xDF}, "\uFFFD", true},
      {"zero unit kept", {0x41, 0x00, 0x00, 0x00}, std::string("A\0", 2), false},
  };
  for (const auto& c : utf16) {
    // The true argument selects little-endian units: 3C D8 B5 DF reads as D83C DFB5, which
    // combines to U+1F3B5.
    const auto d = text::decode_utf16_units(c.in, true);
    EXPECT_EQ(d.text, c.out) << c.name;
    EXPECT_EQ(d.malformed, c.malformed) << c.name;
  }
}
