/*
 * Pins down the exact text of the JSON layer: how doubles and floats are laid out, how strings are
 * quoted and invalid UTF-8 replaced, the strict parser's fault messages with line and column, and
 * how records and standard collections are read and written. Two readers are compared throughout.
 * parse_text and from_text keep the written order and report positions, while parse_payload sorts
 * keys, keeps the later duplicate and reports faults without positions. Sample, given a codec
 * below, has one field of each kind. The read_text and read_payload helpers turn a result or a
 * fault into one string, so each table row is a single comparison.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/utf8.h"
#include "json/record.h"
#include "json/value.h"
#include "json/writer.h"

namespace ostrel {
namespace {

using json::Value;

// Integral doubles keep a trailing ".0" so they read back as floating point. Plain decimal covers
// 1e-5 up to 1e15, and exponent form is used outside that range: 1e16 gives "1e+16" and 1e-6 gives
// "1e-6". Each value uses the shortest digits that read back to the same double. NaN and both
// infinities become null.
TEST(JsonNumber, DoubleLayout) {
  struct Case {
    double value;
    const char* text;
  };
  // Negative zero keeps its sign as "-0.0", and small exponents carry neither a plus sign nor
  // padding ("1e-6", not "1e-06"), while large ones are written with "+".
  const Case cases[] = {
      {12, "12.0"},
      {0, "0.0"},
      {-0.0, "-0.0"},
      {5, "5.0"},
      {-12, "-12.0"},
      {0.25, "0.25"},
      {12.5, "12.5"},
      {1200, "1200.0"},
      {0.001234, "0.001234"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e20, "1.5e+20"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {2.5e-7, "2.5e-7"},
      {1.25e-7, "1.25e-7"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {123456789012345.6, "123456789012345.6"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    // Labelling each row with its expected text tells which entry of the table failed.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json::format_double(c.value), c.text);
  }
}

// A float is written with the shortest digits that read back to the same float, not to its
// widening to double. 0.8f widened would need many more digits, yet it is written "0.8".
TEST(JsonNumber, FloatLayoutUsesItsOwnDigits) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {0.8f, "0.8"}, {1e-7f, "1e-7"}, {1.0f, "1.0"}, {0.25f, "0.25"}, {3.0f, "3.0"},
      {0.1f, "0.1"}, {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json::format_float(c.value), c.text);
  }
}

TEST(JsonString, Escapes) {
  EXPECT_EQ(json::quote("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(json::quote("\b\t\n\f\r"), R"("\b\t\n\f\r")");
  EXPECT_EQ(json::quote(std::string("\x00\x01\x1f", 3)), R"("\u0000\u0001\u001f")");
  EXPECT_EQ(json::quote("/ é ✓ \x7f"), "\"/ é ✓ \x7f\"");
}

TEST(JsonString, EscapesAnywhereInALongText) {
  // Plain bytes are looked at several at a time: a byte that needs care must be found wherever
  // it stands, at the start, in the middle or among the last few bytes of a text.
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"quotation mark", "\"", "\\\""},
      {"backslash", "\\", "\\\\"},
      {"line feed", "\n", "\\n"},
      {"control character", "\x01", "\\u0001"},
      {"last control character", "\x1f", "\\u001f"},
      {"delete, written as it is", "\x7f", "\x7f"},
      {"two-byte character", "é", "é"},
      {"three-byte character", "✓", "✓"},
      {"lone continuation byte", "\x80", "\xEF\xBF\xBD"},
      {"sequence cut short", "\xE2\x9C", "\xEF\xBF\xBD"},
  };
  // The plain text is 25 bytes and the position runs 0 through 25 inclusive. The special input
  // therefore lands before, inside and after it, including among the last few bytes that a
  // several-at-a-time scan must handle on its own.
  const std::string plain = "The quick brown fox jumps";
  for (const Case& c : cases) {
    for (std::size_t at = 0; at <= plain.size(); ++at) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(at));
      const std::string in = plain.substr(0, at) + c.in + plain.substr(at);
      EXPECT_EQ(json::quote(in), "\"" + plain.substr(0, at) + c.out + plain.substr(at) + "\"");
    }
  }
}

TEST(JsonString, InvalidUtf8IsWrittenAsReplacementCharacters) {
  // One U+FFFD per maximal invalid subpart; the well-formed characters around it stay.
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // Worked cases of the maximal-subpart rule: "E2 9C" cut short is one subpart and so gives one
  // replacement. C1 never starts a sequence, so "C1 BF" gives two. ED may not be followed by A0,
  // so an encoded surrogate gives three. F4 may not be followed by 90, so the four bytes give four
  // replacements.
  const Case cases[] = {
      {"lone continuation byte", "a\x80z", "a\xEF\xBF\xBDz"},
      {"byte that never starts a sequence", "\xFF\xC0", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong form", "\xC1\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"sequence cut short by a plain byte", "\xE2\x9C\"", "\xEF\xBF\xBD\\\""},
      {"sequence cut short at the end", "\xE2\x9C\x93\xE2\x9C", "\xE2\x9C\x93\xEF\xBF\xBD"},
      {"encoded surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"four-byte character kept", "\xF0\x9F\x8E\xA7\x80", "\xF0\x9F\x8E\xA7\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json::quote(c.in), "\"" + c.out + "\"");
    // Keys and values alike, in both layouts, read back.
    json::Writer w(json::Writer::Style::Pretty);
    // The same bytes go through the writer as a key and as a value, so both paths must apply the
    // replacement.
    w.begin_object();
    w.key(c.in);
    w.string(c.in);
    w.end_object();
    Result<Value> back = json::parse_text(w.text());
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->members().size(), 1u);
    // The read-back text must equal utf8::to_valid_lossy of the input, so the writer and that
    // function agree on where every replacement falls.
    EXPECT_EQ(back->members()[0].key, utf8::to_valid_lossy(c.in));
    EXPECT_EQ(back->members()[0].value.as_string(), utf8::to_valid_lossy(c.in));
  }
}

// Parse results: the value written back compactly, or the fault text.
std::string parsed(std::string_view text) {
  Result<Value> v = json::parse_text(text);
  // Prefixing faults with "error: " keeps them apart from any compact value in the expected
  // strings.
  return v ? json::write_compact(*v) : "error: " + v.error();
}

TEST(JsonParse, StrictInput) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"whitespace around", " \t\r\n{\"a\": [1, -2, 3.5, true, null]} \n", R"({"a":[1,-2,3.5,true,null]})"},
      {"number kinds", "[5, 5.0, -0, 18446744073709551615, 18446744073709551616, -9223372036854775808]",
       "[5,5.0,-0.0,18446744073709551615,1.8446744073709552e+19,-9223372036854775808]"},
      {"escapes", R"(["\u00e9\ud83d\ude00\/\n"])", "[\"é😀/\\n\"]"},
      {"tiny number reads as zero", "1e-400", "0.0"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "error: expected value at line 1 column 1"},
      {"invalid UTF-8", "{\"a\": \"\xff\"}", "error: stream did not contain valid UTF-8"},
      {"overlong UTF-8", "\"\xC0\xAF\"", "error: stream did not contain valid UTF-8"},
      {"overflowing number", "[1e400]", "error: number out of range at line 1 column 2"},
      {"overflowing negative", "-1e400", "error: number out of range at line 1 column 1"},
      {"empty", "", "error: EOF while parsing a value at line 1 column 0"},
      {"blank lines only", "\n\n", "error: EOF while parsing a value at line 3 column 0"},
      {"trailing characters", "{} x", "error: trailing characters at line 1 column 4"},
      {"trailing comma in array", "[1,]", "error: trailing comma at line 1 column 4"},
      {"trailing comma in object", "{\"a\":1,\n}", "error: trailing comma at line 2 column 1"},
      {"missing colon", "{\"a\" 1}", "error: expected `:` at line 1 column 6"},
      {"key not a string", "{1:2}", "error: key must be a string at line 1 column 2"},
      {"unclosed array", "[1, 2", "error: EOF while parsing a list at line 1 column 5"},
      {"unclosed object", "{\"a\": 1", "error: EOF while parsing an object at line 1 column 7"},
      {"unclosed string", "\"abc", "error: EOF while parsing a string at line 1 column 4"},
      {"raw control character", "\"a\tb\"", "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"bad escape", R"("\x")", "error: invalid escape at line 1 column 3"},
      {"lone surrogate", R"("\ud800")", "error: lone leading surrogate in hex escape at line 1 column 7"},
      {"leading zero", "01", "error: invalid number at line 1 column 2"},
      {"bare minus", "-x", "error: invalid number at line 1 column 2"},
      {"bad literal", "nul", "error: EOF while parsing a value at line 1 column 3"},
      {"misspelt literal", "tru3", "error: expected ident at line 1 column 4"},
      {"missing comma", "[1 2]", "error: expected `,` or `]` at line 1 column 4"},
      {"not a value", "?", "error: expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parsed(c.text), c.expected);
  }
}

TEST(JsonParse, DeepNestingIsAnErrorNotACrash) {
  const std::string deep(100000, '[');
  // A run of 100000 opening brackets stops with a fault at column 129, the 129th bracket, rather
  // than recursing that deep. kMaxDepth nested lists, each closed, still parse.
  EXPECT_EQ(parsed(deep), "error: recursion limit exceeded at line 1 column 129");
  std::string ok(json::kMaxDepth, '[');
  ok += std::string(json::kMaxDepth, ']');
  EXPECT_TRUE(json::parse_text(ok).ok());
}

// The text reader keeps every member as written, both "b"s included, and find returns the later
// one, 3.
TEST(JsonParse, PayloadSortsKeysAndKeepsTheLaterDuplicate) {
  Result<Value> text = json::parse_text(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(json::write_compact(*text), R"({"b":1,"a":2,"b":3})");
  EXPECT_EQ(text->find("b")->as_unsigned(), 3u);
  // The payload reader sorts keys by byte, so "A" comes before "a", sorts nested objects too, and
  // drops the earlier "b". Its result's start position is not known.
  Result<Value> payload = json::parse_payload(R"({"b":1,"a":2,"b":3,"A":{"z":0,"y":1}})");
  ASSERT_TRUE(payload.ok());
  EXPECT_EQ(json::write_compact(*payload), R"({"A":{"y":1,"z":0},"a":2,"b":3})");
  EXPECT_FALSE(payload->start.known());
}

// Pretty layout indents two spaces per level and puts ": " after keys. Empty containers stay "[]"
// and "{}" on one line. 12.0 and 2.5e-7 survive the trip because number kinds and layout read back
// as written.
TEST(JsonWrite, IndentedRoundTrip) {
  const std::string doc =
      "{\n"
      "  \"format\": \"ostrel-corrections\",\n"
      "  \"version\": 1,\n"
      "  \"empty_list\": [],\n"
      "  \"empty_map\": {},\n"
      "  \"notes\": [\n"
      "    {\n"
      "      \"text\": \"line\\nfeed \\\"quoted\\\" \\t tab ✓\",\n"
      "      \"timestamp\": 12.0,\n"
      "      \"small\": 2.5e-7,\n"
      "      \"negative\": -3,\n"
      "      \"flag\": false,\n"
      "      \"nothing\": null\n"
      "    },\n"
      "    [\n"
      "      1,\n"
      "      [\n"
      "        2\n"
      "      ]\n"
      "    ]\n"
      "  ]\n"
      "}";
  Result<Value> v = json::parse_text(doc);
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(json::write_pretty(*v), doc);
  // Compact output read back and written compactly again gives the same text.
  EXPECT_EQ(json::write_compact(*json::parse_text(json::write_compact(*v))), json::write_compact(*v));
}

// A record with one field of every kind the program's records use.
struct Sample {
  double step = 0;
  std::string theme;
  std::uint64_t interval = 0;
  std::uint32_t range = 0;
  bool check = false;
  float level = 0;
};

}  // namespace
}  // namespace ostrel

template <>
struct ostrel::json::Codec<ostrel::Sample> : ostrel::json::RecordCodec<ostrel::Sample> {
  static constexpr std::string_view kName = "Sample";
  static const auto& fields() {
    // The tuple's order is the array form's order, [step, theme, interval, range, check, level],
    // and the order in which a missing field is looked for. Required fields must appear; defaulted
    // ones take 120, true and 0.5 when absent.
    static const auto f = std::make_tuple(required("step", &Sample::step), required("theme", &Sample::theme),
                                          required("interval", &Sample::interval),
                                          defaulted("range", &Sample::range, 120u),
                                          defaulted("check", &Sample::check, true),
                                          defaulted("level", &Sample::level, 0.5f));
    return f;
  }
};

namespace ostrel {
namespace {

std::string read_text(std::string_view text) {
  Result<Sample> r = json::from_text<Sample>(text);
  // A from_text fault already carries its line and column, so it is returned as it stands.
  return r ? json::to_compact(*r) : r.error();
}

std::string read_payload(std::string_view text) {
  Result<Value> v = json::parse_payload(text);
  // No expected payload result in the table carries this prefix, so every input there must parse
  // as JSON and only record faults are compared.
  if (!v) return "payload: " + v.error();
  Result<Sample> r = json::from_value<Sample>(*v);
  return r ? json::to_compact(*r) : r.error();
}

TEST(JsonRecord, ReadsInBothModes) {
  struct Case {
    const char* name;
    const char* input;
    const char* from_text;
    const char* from_payload;
  };
  // step is a double, so it is written "5.0" even when given as 5, and the defaulted fields show
  // their defaults.
  const char* full = R"({"step":5.0,"theme":"qm","interval":5,"range":120,"check":true,"level":0.5})";
  // Text reads fields in written order, so in the fault-order row theme's 5 fails first at column
  // 10. Payload sees sorted keys (interval, step, theme), so step's "x" fails first. For the array
  // of seven, text stops after six elements and reports trailing characters at the seventh, column
  // 27, while payload counts all 7.
  const Case cases[] = {
      {"defaults fill the optional fields", R"({"theme":"qm","step":5,"interval":5})", full, full},
      {"unknown keys are skipped whatever they hold", R"({"x":[{"y":null}],"step":5,"theme":"qm","interval":5})",
       full, full},
      {"array form in declared order", R"([5, "qm", 5])", full, full},
      {"array form, all fields", R"([1.5, "mocha", 7, 60, false, 0.8])",
       R"({"step":1.5,"theme":"mocha","interval":7,"range":60,"check":false,"level":0.8})",
       R"({"step":1.5,"theme":"mocha","interval":7,"range":60,"check":false,"level":0.8})"},
      {"first missing field in declared order", R"({"interval":5})", "missing field `step` at line 1 column 14",
       "missing field `step`"},
      {"missing field after the closing brace", "{\n  \"step\": 1,\n  \"interval\": 2\n}",
       "missing field `theme` at line 4 column 1", "missing field `theme`"},
      {"duplicate key: text refuses, payload takes the later", R"({"step":1,"theme":"a","step":2,"interval":3})",
       "duplicate field `step` at line 1 column 28",
       R"({"step":2.0,"theme":"a","interval":3,"range":120,"check":true,"level":0.5})"},
      {"text reports faults in written order, payload in key order", R"({"theme":5,"step":"x","interval":1})",
       "invalid type: integer `5`, expected a string at line 1 column 10",
       "invalid type: string \"x\", expected f64"},
      {"null for a text", R"({"step":1,"theme":null,"interval":1})",
       "invalid type: null, expected a string at line 1 column 22", "invalid type: null, expected a string"},
      {"5 and 5.0 differ for an integer", R"({"step":1,"theme":"a","interval":5.0})",
       "invalid type: floating point `5.0`, expected u64 at line 1 column 36",
       "invalid type: floating point `5.0`, expected u64"},
      {"negative for unsigned", R"({"step":1,"theme":"a","interval":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 35", "invalid value: integer `-1`, expected u64"},
      {"above u32", R"({"step":1,"theme":"a","interval":1,"range":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 53",
       "invalid value: integer `4294967296`, expected u32"},
      {"boolean kind", R"({"step":1,"theme":"a","interval":1,"check":"yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 48",
       "invalid type: string \"yes\", expected a boolean"},
      {"container found", R"({"step":{},"theme":"a","interval":1})", "invalid type: map, expected f64 at line 1 column 9",
       "invalid type: map, expected f64"},
      {"sequence found", R"({"step":1,"theme":["a"],"interval":1})",
       "invalid type: sequence, expected a string at line 1 column 19", "invalid type: sequence, expected a string"},
      {"not a record", "true", "invalid type: boolean `true`, expected struct Sample at line 1 column 4",
       "invalid type: boolean `true`, expected struct Sample"},
      {"array too short", R"([1, "a"])", "invalid length 2, expected struct Sample with 6 elements at line 1 column 8",
       "invalid length 2, expected struct Sample with 6 elements"},
      {"array too long", R"([1, "a", 2, 3, true, 1.0, 7])", "trailing characters at line 1 column 27",
       "invalid length 7, expected fewer elements in array"},
      {"array element of the wrong kind", R"([1, 2, 3])", "invalid type: integer `2`, expected a string at line 1 column 5",
       "invalid type: integer `2`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_text(c.input), c.from_text);
    EXPECT_EQ(read_payload(c.input), c.from_payload);
  }
}

TEST(JsonRecord, TextReportsTheFaultThatComesFirst) {
  // The read stops at the first fault in the text, be it the record's or the syntax's.
  struct Case {
    const char* name;
    const char* input;
    const char* fault;
  };
  // A record fault met before a later syntax fault wins. UTF-8 is checked over the whole text
  // before any value is read, which is why the last row reports it rather than step's string, and
  // without a position.
  const Case cases[] = {
      {"kind fault before a missing value", R"({"step":1,"theme":"a","interval":5.0,"x":})",
       "invalid type: floating point `5.0`, expected u64 at line 1 column 36"},
      {"kind fault before the end of the text", R"({"step":1,"theme":"a","interval":5.0)",
       "invalid type: floating point `5.0`, expected u64 at line 1 column 36"},
      {"repeated key before a syntax fault", R"({"step":1,"step":2,})", "duplicate field `step` at line 1 column 16"},
      {"repeated key whose value is never reached", R"({"step":1,"step")", "duplicate field `step` at line 1 column 16"},
      {"container of the wrong kind left open", R"({"step":[1,)", "invalid type: sequence, expected f64 at line 1 column 9"},
      {"kind fault on a later line before a syntax fault", "{\"step\":1,\"theme\":\"a\",\"interval\":1,\"x\":[{\"a\":1}],\n\"check\":7 ?",
       "invalid type: integer `7`, expected a boolean at line 2 column 9"},
      {"too many elements before the end of the text", R"([1, "a", 2, 3, true, 1.0, 7, 8)",
       "trailing characters at line 1 column 27"},
      {"missing field of a finished object before trailing text", R"({"interval":5} x)",
       "missing field `step` at line 1 column 14"},
      // What a cut-off object or list lacks is not a fault of its own.
      {"open object lacking fields", R"({"interval":5)", "EOF while parsing an object at line 1 column 13"},
      {"open list lacking elements", R"([1, "a")", "EOF while parsing a list at line 1 column 7"},
      {"syntax fault before a kind fault", R"({"step":1 "theme":5})", "expected `,` or `}` at line 1 column 11"},
      {"broken key before a repeated one", R"({"step":1,"theme":"a",7:1,"step":2})", "key must be a string at line 1 column 23"},
      {"unknown member cut off", R"({"step":1,"x":[{"y":)", "EOF while parsing a value at line 1 column 20"},
      {"bad number in a known field", R"({"step":1e999})", "number out of range at line 1 column 9"},
      {"nothing read", "", "EOF while parsing a value at line 1 column 0"},
      {"invalid UTF-8 anywhere is found before any value", "{\"step\":\"x\",\"theme\":\"\xFF\"}",
       "stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_text(c.input), c.fault);
  }
  using Map = std::map<std::string, std::vector<std::optional<double>>>;
  // The same first-fault rule holds for a map of lists of optional doubles: the "x" at column 11
  // is reported before the list runs out, and a key left without a value gives an object cut off
  // at column 12.
  EXPECT_EQ(json::from_text<Map>(R"({"a":[1,"x",)").error(),
            "invalid type: string \"x\", expected f64 at line 1 column 11");
  EXPECT_EQ(json::from_text<Map>(R"({"a":[1],"b")").error(), "EOF while parsing an object at line 1 column 12");
}

TEST(JsonRecord, FloatFieldNarrowsToTheNearestValue) {
  // 1e300 is out of float range but not refused: it narrows to infinity, which format_float then
  // writes as null.
  Result<Sample> r = json::from_text<Sample>(R"({"step":1,"theme":"a","interval":1,"level":1e300})");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(std::isinf(r->level));
  EXPECT_EQ(json::to_compact(*r), R"({"step":1.0,"theme":"a","interval":1,"range":120,"check":true,"level":null})");
}

TEST(JsonRecord, PrettyRecordLayout) {
  Sample s{5, "qm", 5, 120, true, 0.8f};
  // level is written with float digits, "0.8", not the longer text of its double widening.
  EXPECT_EQ(json::to_pretty(s),
            "{\n  \"step\": 5.0,\n  \"theme\": \"qm\",\n  \"interval\": 5,\n  \"range\": 120,\n  \"check\": true,\n"
            "  \"level\": 0.8\n}");
}

// 65535 is the u16 maximum, while 65536 and -1 are refused with "expected u16" and a column at the
// number's last character.
TEST(JsonCollections, SixteenBitIntegers) {
  EXPECT_EQ(*json::from_text<std::uint16_t>("65535"), 65535);
  EXPECT_EQ(json::from_text<std::uint16_t>("65536").error(), "invalid value: integer `65536`, expected u16 at line 1 column 5");
  EXPECT_EQ(json::from_text<std::uint16_t>("-1").error(), "invalid value: integer `-1`, expected u16 at line 1 column 2");
}

TEST(JsonCollections, ListsMapsAndOptionals) {
  using Map = std::map<std::string, std::vector<std::optional<double>>>;
  // In a map a repeated key is taken, with the later value replacing the earlier ("a" ends as
  // [2.5]), unlike a record's repeated field, which text refuses. Output follows the map's key
  // order.
  Result<Map> m = json::from_text<Map>(R"({"a":[1,null],"b":[],"a":[2.5]})");
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(json::to_pretty(*m), "{\n  \"a\": [\n    2.5\n  ],\n  \"b\": []\n}");
  // A list element type needs a sequence, and the map itself needs an object; each mismatch names
  // the kind found.
  EXPECT_EQ(json::from_text<Map>(R"({"a":1})").error(), "invalid type: integer `1`, expected a sequence at line 1 column 6");
  EXPECT_EQ(json::from_text<Map>("[]").error(), "invalid type: sequence, expected a map at line 1 column 1");
}

}  // namespace
}  // namespace ostrel
