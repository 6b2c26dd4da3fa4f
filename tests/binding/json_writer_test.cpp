/*
 * Tests ToJsonText, which turns a BindingProperty tree into JSON text: scalars, strings and blobs,
 * compact or pretty output with a chosen line break, and enumerator names looked up in a
 * TypeRegistry. Escaping is checked against Quoted, a byte-by-byte reference, at many lengths and
 * positions. ToValidJsonText is checked to always produce well-formed UTF-8 that FromJsonText
 * reads back, with ill-formed input replaced. When the input is already well formed, it must give
 * the same bytes as ToJsonText. Doubles must read back through FromJsonText with identical bits.
 */
#include "binding/json_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "binding/json_reader.h"
#include "binding/static_type.h"
#include "binding/type_registry.h"

namespace Zorv {
namespace {

using namespace std::string_view_literals;

// Integral doubles such as 1.0 and -0.0 keep a fraction, so they differ from the integer forms.
// NaN and infinities become null, and blobs are written as Base64 strings.
TEST(JsonWriterTest, WritesScalars) {
  struct Case {
    const char* name;
    BindingProperty value;
    std::string_view expected;
  };
  const Case cases[] = {
      {"True", BindingProperty(true), "true"},
      {"False", BindingProperty(false), "false"},
      {"Signed", BindingProperty(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {"Unsigned", BindingProperty(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {"Tenth", BindingProperty(0.1), "0.1"},
      {"Large", BindingProperty(1e300), "1e300"},
      {"NegativeZero", BindingProperty(-0.0), "-0.0"},
      {"Integral", BindingProperty(1.0), "1.0"},
      // RapidJSON's digits, not the shortest ones; they still read back to the
      // same double (see FloatsReadBackToTheSameBits).
      {"SumOfTenths", BindingProperty(0.1 + 0.2), "0.30000000000000007"},
      {"Smallest", BindingProperty(5e-324), "5e-324"},
      {"NotANumber", BindingProperty(std::nan("")), "null"},
      {"Infinity", BindingProperty(-std::numeric_limits<double>::infinity()), "null"},
      {"String", BindingProperty("text"), R"("text")"},
      {"Blob", BindingProperty(std::vector<uint8_t>{'a', 'b', 'c'}), R"("YWJj")"},
      {"EmptyBlob", BindingProperty(std::vector<uint8_t>{}), R"("")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToJsonText(c.value), c.expected);
  }
}

// An empty BindingProperty writes no text at all, not null, in both compact and pretty mode. By
// contrast, an appended but unassigned list element writes null (see NestedSample).
TEST(JsonWriterTest, EmptyValueIsEmptyText) {
  EXPECT_EQ(ToJsonText(BindingProperty()), "");
  EXPECT_EQ(ToJsonText(BindingProperty(), nullptr, "\n"), "");
}

TEST(JsonWriterTest, EscapesOnlyQuoteBackslashAndControlBytes) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view expected;
  };
  // The sv suffix keeps the embedded NUL in the OtherControls text; a plain literal converted to
  // string_view would stop at it.
  const Case cases[] = {
      {"Quote", "\"", R"("\"")"},
      {"Backslash", "\\", R"("\\")"},
      {"ShortForms", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"OtherControls", "\0\x01\x1F"sv, R"("\u0000\u0001\u001F")"},
      {"Unchanged", "/\x7F\xC3\xA9\xFF", "\"/\x7F\xC3\xA9\xFF\""},
      {"LongPlain", "0123456789abcdef0123456789abcdefXY",
       R"("0123456789abcdef0123456789abcdefXY")"},
      {"LongWithEscapes",
       "\"123456789abcde\\0123456789abcdef\x1b"
       "456789abcdef\n",
       R"("\"123456789abcde\\0123456789abcdef\u001B456789abcdef\n")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToJsonText(BindingProperty(c.text)), c.expected);
    BindingProperty keyed;
    // Each text also becomes the name of a one-member structure, whose key must carry exactly the
    // same quoting as the value form.
    keyed.field(c.text) = true;
    std::string object = "{";
    object.append(c.expected).append(":true}");
    EXPECT_EQ(ToJsonText(keyed), object);
  }
}

// The escaping rules byte by byte, as the header states them.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // A quote or a backslash gets a backslash in front of it.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20) {
      out += c;
    } else if (const char* shortForm = std::strchr("b\bt\tn\nf\fr\r", c); c != 0 && shortForm) {
      out += '\\';
      out += shortForm[-1];
    } else {
      char escaped[7];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
      out += escaped;
    }
  }
  return out + "\"";
}

// Texts are scanned in blocks and words of several lengths: every length up
// to three blocks, with one byte of each kind at every position, and random
// mixes. The neighbours of the special bytes with the top bit set (0x9F, 0xA0,
// 0xA2, 0xDC) must pass unchanged.
TEST(JsonWriterTest, EscapesAtEveryLengthAndPosition) {
  // The literal is split before "a" so that \xFF does not absorb the a into a longer hex escape.
  // The sv suffix keeps the NUL.
  constexpr std::string_view kBytes =
      "\"\\\x00\x01\x1F\x20\x7F\x80\x9F\xA0\xA2\xDC\xFF"
      "a"sv;
  // A failing ASSERT_EQ returns only from this lambda, so the loops go on and later texts are
  // still checked.
  auto check = [](const std::string& text) {
    ASSERT_EQ(ToJsonText(BindingProperty(text)), Quoted(text)) << testing::PrintToString(text);
  };
  // Lengths run from 0 to 48 inclusive. At every position of an all-'x' text, each byte of kBytes
  // is placed in turn.
  for (size_t length = 0; length <= 48; ++length) {
    SCOPED_TRACE(length);
    const std::string plain(length, 'x');
    check(plain);
    for (size_t position = 0; position < length; ++position) {
      for (const char byte : kBytes) {
        std::string text = plain;
        text[position] = byte;
        check(text);
      }
    }
  }
  // A fixed seed gives the same random texts on every run, with lengths from 0 to 39.
  std::mt19937 random(11);
  for (int i = 0; i < 2000; ++i) {
    std::string text(random() % 40, 'x');
    for (char& c : text) c = kBytes[random() % kBytes.size()];
    check(text);
  }
}

// Members are added out of name order so that the writer's sorting shows. The second appended
// element is left unassigned and writes as null, while the last two are an empty structure and an
// empty collection.
BindingProperty NestedSample() {
  BindingProperty value;
  value.field("obj").field("k") = true;
  value.field("name") = "line\nbreak";
  BindingProperty& list = value.field("list");
  list.append() = uint64_t{1};
  list.append();
  list.append().makeStructure();
  list.append().makeCollection();
  return value;
}

// Members come out sorted by name ("list", "name", "obj") rather than in insertion order. Empty
// containers write as {} and [].
TEST(JsonWriterTest, WritesCompactWithMembersInNameOrder) {
  EXPECT_EQ(ToJsonText(NestedSample()),
            R"({"list":[1,null,{},[]],"name":"line\nbreak","obj":{"k":true}})");
}

// Giving a line break turns on pretty output with four-space indents. Empty containers stay on one
// line, and a lone scalar gets no line break at all.
TEST(JsonWriterTest, WritesPrettyWithTheGivenLineBreak) {
  const std::string expected = R"({
    "list": [
        1,
        null,
        {},
        []
    ],
    "name": "line\nbreak",
    "obj": {
        "k": true
    }
})";
  EXPECT_EQ(ToJsonText(NestedSample(), nullptr, "\n"), expected);

  std::string crlf;
  // Each newline of the expected text is replaced to build the CRLF expectation. The \n inside
  // "line\nbreak" is two characters in the raw string, so it is left as it is.
  for (const char c : expected) crlf += c == '\n' ? "\r\n" : std::string(1, c);
  EXPECT_EQ(ToJsonText(NestedSample(), nullptr, "\r\n"), crlf);

  EXPECT_EQ(ToJsonText(BindingProperty(uint64_t{1}), nullptr, "\n"), "1");
}

// Well-formed UTF-8 checked by decoding each code point and testing its
// value, independently of the writer's byte ranges.
bool IsWellFormedUtf8(std::string_view text) {
  // kLeast holds the least code point for each sequence length, indexed by byte count, so overlong
  // forms fail the range check below.
  static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte alone decides the length. Continuation bytes and leads from 0xF8 up give 0 and
    // are rejected.
    const size_t count = lead < 0x80             ? 1
                         : (lead & 0xE0) == 0xC0 ? 2
                         : (lead & 0xF0) == 0xE0 ? 3
                         : (lead & 0xF8) == 0xF0 ? 4
                                                 : 0;
    if (count == 0 || text.size() - i < count) return false;
    // The mask 0x7F >> count keeps only the payload bits of the lead: 0x1F for two bytes, 0x0F for
    // three and 0x07 for four.
    uint32_t code = count == 1 ? lead : lead & (0x7Fu >> count);
    for (size_t k = 1; k < count; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    // This rejects overlong forms, values above U+10FFFF and the surrogate range.
    if (code < kLeast[count] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += count;
  }
  return true;
}

// What ToValidJsonText must write for a string: valid UTF-8 that reads back
// with the project's reader to `decoded`.
void ExpectValidJson(const std::string& json, std::string_view decoded) {
  // ASSERT_TRUE here only returns from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
  // when they must stop.
  EXPECT_TRUE(IsWellFormedUtf8(json)) << testing::PrintToString(json);
  const BindingResult back = FromJsonText(json);
  ASSERT_TRUE(back.success) << back.error() << " in " << testing::PrintToString(json);
  EXPECT_EQ(back.value.asString(), decoded);
}

// These are the UTF-8 bytes of U+FFFD, pasted next to other literals in the expectations.
#define FFFD "\xEF\xBF\xBD"

// A truncated sequence that was well formed up to its end becomes one replacement, as in
// TruncatedFour. Overlong forms, surrogates, values above the last code point and leads above F4
// turn into one replacement per byte.
TEST(JsonWriterTest, ValidTextReplacesEachIllFormedSubpartWithOneReplacementCharacter) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view decoded;  // what the written string reads back as
  };
  const Case cases[] = {
      {"MultiByte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"RangeEnds",
       "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F"
       "\xBF\xBF",
       "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F"
       "\xBF\xBF"},
      {"TruncatedTwo", "a\xC3", "a" FFFD},
      {"TruncatedThree", "\xE2\x82", FFFD},
      {"TruncatedFour", "\xF0\x9F\x98", FFFD},
      {"TruncatedThenAscii", "\xE2\x82x\xF0\x9F\x98\"", FFFD "x" FFFD "\""},
      {"TruncatedThenLead", "\xC3\xC3\xA9\xF0\x9F\xE2\x82\xAC",
       FFFD "\xC3\xA9" FFFD "\xE2\x82\xAC"},
      {"OverlongTwo", "\xC0\xAF\xC1\xBF", FFFD FFFD FFFD FFFD},
      {"OverlongThree", "\xE0\x80\xAF\xE0\x9F\xBF", FFFD FFFD FFFD FFFD FFFD FFFD},
      {"OverlongFour", "\xF0\x8F\xBF\xBF", FFFD FFFD FFFD FFFD},
      {"Surrogates", "\xED\xA0\x80\xED\xBF\xBF", FFFD FFFD FFFD FFFD FFFD FFFD},
      {"AboveLastCodePoint", "\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},
      {"LeadAboveF4", "\xF5\x80\x80\x80", FFFD FFFD FFFD FFFD},
      {"LoneContinuations", "\x80x\xBF\xBF", FFFD "x" FFFD FFFD},
      {"FeFf", "\xFF\xFE", FFFD FFFD},
      {"WithEscapes", "\"\xFF\n\x01\\", "\"" FFFD "\n\x01\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string json = ToValidJsonText(BindingProperty(c.text));
    ExpectValidJson(json, c.decoded);
    // When nothing needs replacing, the valid writer must give exactly the bytes ToJsonText gives.
    if (c.text == c.decoded) {
      EXPECT_EQ(json, ToJsonText(BindingProperty(c.text)));
    }
    // Keys as well as values.
    BindingProperty keyed;
    keyed.field(c.text) = true;
    // An ill-formed key must be written just as the same text would be written as a value.
    EXPECT_EQ(ToValidJsonText(keyed), "{" + ToValidJsonText(BindingProperty(c.text)) + ":true}");
  }
}

// Pieces at every position of texts as long as three blocks, so that each
// lands across a block or word edge somewhere, and random mixes of them.
TEST(JsonWriterTest, ValidTextAtEveryLengthAndPosition) {
  // Well-formed pieces read back unchanged, and each ill-formed piece lists what it turns into.
  struct Piece {
    std::string_view text;
    std::string_view decoded;
  };
  const Piece pieces[] = {
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\"", "\""},
      {"\x1F", "\x1F"},
      {"\xF0\x9F\x98", FFFD},
      {"\xED\xA0\x80", FFFD FFFD FFFD},
      {"\xC0\xAF", FFFD FFFD},
      {"\x80", FFFD},
      {"\xFF", FFFD},
  };
  for (size_t length = 0; length <= 48; ++length) {
    SCOPED_TRACE(length);
    // The position runs up to the length inclusive, so each piece is also tried at the very end
    // with nothing after it.
    for (size_t position = 0; position <= length; ++position) {
      for (const Piece& piece : pieces) {
        const std::string before(position, 'x');
        const std::string after(length - position, 'y');
        const std::string text = before + std::string(piece.text) + after;
        const std::string json = ToValidJsonText(BindingProperty(text));
        // ASSERT_NO_FATAL_FAILURE stops all the loops at the first failing case instead of
        // repeating it at every position.
        ASSERT_NO_FATAL_FAILURE(ExpectValidJson(json, before + std::string(piece.decoded) + after));
        if (piece.text == piece.decoded) {
          ASSERT_EQ(json, ToJsonText(BindingProperty(text)));
        }
      }
    }
  }
  std::mt19937 random(5);
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    // Each mix has up to 11 parts, each either a piece or a run of 0 to 8 'z' bytes. Neighbouring
    // pieces can join, for example a truncated four-byte lead followed by a lone continuation, so
    // no decoding is predicted for a mix.
    for (size_t n = random() % 12; n > 0; --n) {
      text += random() % 2 ? std::string(pieces[random() % std::size(pieces)].text)
                           : std::string(random() % 9, 'z');
    }
    const std::string json = ToValidJsonText(BindingProperty(text));
    ASSERT_TRUE(IsWellFormedUtf8(json)) << testing::PrintToString(text);
    const BindingResult back = FromJsonText(json);
    ASSERT_TRUE(back.success) << testing::PrintToString(text);
    // Only well-formed mixes have a known reading, so only they are compared with the input and
    // with ToJsonText.
    if (IsWellFormedUtf8(text)) {
      ASSERT_EQ(json, ToJsonText(BindingProperty(text)));
      ASSERT_EQ(back.value.asString(), text);
    }
  }
}

// Trees without bad bytes give the same text from both writers in both modes. A bad key and a bad
// value are replaced in place, and the key keeps its sorted position ahead of "k".
TEST(JsonWriterTest, ValidTextIsTheSameTreeText) {
  EXPECT_EQ(ToValidJsonText(BindingProperty()), "");
  EXPECT_EQ(ToValidJsonText(NestedSample()), ToJsonText(NestedSample()));
  EXPECT_EQ(ToValidJsonText(NestedSample(), nullptr, "\r\n"),
            ToJsonText(NestedSample(), nullptr, "\r\n"));
  BindingProperty value = NestedSample();
  value.field("obj").field("bad\xC3") = "\xE2\x82";
  EXPECT_EQ(ToValidJsonText(value, nullptr, "\n"), R"({
    "list": [
        1,
        null,
        {},
        []
    ],
    "name": "line\nbreak",
    "obj": {
        "bad)" FFFD R"(": ")" FFFD R"(",
        "k": true
    }
})");
}

#undef FFFD

enum class Color : int32_t { Red = 1, Green = 2 };

// Only an EnumValue carrying Color's type id and a registered value (1 or 2) is written by name.
// The unknown values 7 and -3, and any value with another type id, stay numbers, and with no
// registry every value is a number.
TEST(JsonWriterTest, WritesEnumeratorsByNameWhenTheRegistryKnowsThem) {
  TypeRegistry registry;
  TypeBuilder builder = registry.beginType(sizeof(Color), "Color", StaticTypeOf<Color>(), true);
  builder.addEnumValue("red", 1, "").addEnumValue("green", 2, "");
  registry.finishType(std::move(builder));

  const uint32_t id = StaticTypeId<Color>();
  BindingProperty list;
  list.append() = EnumValue{2, id};
  list.append() = EnumValue{7, id};
  list.append() = EnumValue{-3, id};
  list.append() = EnumValue{1, id + 1};
  EXPECT_EQ(ToJsonText(list, &registry), R"(["green",7,-3,1])");
  EXPECT_EQ(ToJsonText(list), "[2,7,-3,1]");
}

// The list covers subnormal values, the boundary around the least normal double, the largest
// double and values past 2^53.
TEST(JsonWriterTest, FloatsReadBackToTheSameBits) {
  const double values[] = {0.1,
                           0.1 + 0.2,
                           1e300,
                           -0.0,
                           5e-324,
                           2.2250738585072011e-308,
                           2.2250738585072014e-308,
                           1.7976931348623157e308,
                           123456789012345.67,
                           1e-7,
                           1e21,
                           9007199254740993.0};
  BindingProperty list;
  for (const double v : values) list.append() = v;
  const BindingResult back = FromJsonText(ToJsonText(list));
  ASSERT_TRUE(back.success) << back.error();
  ASSERT_EQ(back.value.size(), std::size(values));
  for (size_t i = 0; i < std::size(values); ++i) {
    // Comparing bit patterns rather than using == also tells -0.0 apart from 0.0.
    EXPECT_EQ(std::bit_cast<uint64_t>(back.value.element(i).asDouble()),
              std::bit_cast<uint64_t>(values[i]))
        << values[i];
  }
}

}  // namespace
}  // namespace Zorv
