/*
 * Checks how the notes records go to and from JSON: a Note written by the compact and the pretty
 * writer, read back from text and from an already parsed payload value, and the exact error text
 * each reader gives on bad input. Notes read either as objects with named keys or as arrays of
 * eight in declared order, and NoteUpdate as an object or an array of five. Failures read from a
 * payload carry no position, while failures read from text add a line and column. The answer
 * records and ExportFormat come last: the former keep their declared key order, the latter takes a
 * name or a single-key map.
 */
#include "json/value.h"
#include "notes/records.h"
#include "notes_test_util.h"

namespace ostrel::notes {
namespace {

// Parses text into a JSON value for the from_value readers. A parse failure fails the calling test
// with the text shown, and the helper then hands back a default Value so the test can go on.
json::Value payload(std::string_view text) {
  Result<json::Value> v = json::parse_payload(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// Fields in declared order: id, track_path, page, line, timestamp, formatted_time, text,
// created_at. The empty line, the whole-number timestamp and the text holding a newline, a tab,
// quotes and non-ASCII letters test how each writer escapes strings and shows doubles.
const Note kNote{"n-1", "/b/book.mp3", "12", "", 12.0, "00:00:12", "line\nfeed\ttab \"quoted\" ünï", 1700000000123};

TEST(NotesRecords, NoteTextsInBothWriters) {
  EXPECT_EQ(json::to_compact(kNote),
            R"({"id":"n-1","track_path":"/b/book.mp3","page":"12","line":"","timestamp":12.0,)"
            R"("formatted_time":"00:00:12","text":"line\nfeed\ttab \"quoted\" ünï","created_at":1700000000123})");
  EXPECT_EQ(json::to_pretty(std::vector<Note>{kNote}), R"([
  {
    "id": "n-1",
    "track_path": "/b/book.mp3",
    "page": "12",
    "line": "",
    "timestamp": 12.0,
    "formatted_time": "00:00:12",
    "text": "line\nfeed\ttab \"quoted\" ünï",
    "created_at": 1700000000123
  }
])");
  // An empty list is written as [] on one line, with no inner line break.
  EXPECT_EQ(json::to_pretty(std::vector<Note>{}), "[]");
  // A timestamp that JSON cannot hold, such as infinity, is written as null rather than making the
  // write fail.
  Note infinite = kNote;
  infinite.timestamp = std::numeric_limits<double>::infinity();
  EXPECT_NE(json::to_compact(infinite).find(R"("timestamp":null)"), std::string::npos);
}

TEST(NotesRecords, NoteRoundTripsThroughText) {
  // Pretty text read back gives an equal Note, so both writers and the reader agree on every
  // field, including the escaped text and the 12.0 timestamp.
  const auto back = json::from_text<Note>(json::to_pretty(kNote));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, kNote);
}

TEST(NotesRecords, NoteReads) {
  struct Case {
    const char* name;
    const char* json;
    Note expected;
  };
  // Page and line may be absent and then read as empty strings, an integer timestamp widens to a
  // double, and keys that Note lacks are skipped whatever nesting they hold.
  const Case kCases[] = {
      {"object without page and line, integer timestamp",
       R"({"id":"a","track_path":"p","timestamp":12,"formatted_time":"00:00:12","text":"t","created_at":5})",
       {"a", "p", "", "", 12.0, "00:00:12", "t", 5}},
      {"unknown keys skipped whatever they hold",
       R"({"color":[1,{"x":null}],"id":"a","track_path":"p","page":"1","line":"2","timestamp":1.5,)"
       R"("formatted_time":"f","text":"t","created_at":0,"extra":{}})",
       {"a", "p", "1", "2", 1.5, "f", "t", 0}},
      {"array of eight", R"(["a","p","1","2",1.5,"f","t",7])", {"a", "p", "1", "2", 1.5, "f", "t", 7}},
  };
  // Each case must read the same both ways: straight from text and from a parsed value.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto from_text = json::from_text<Note>(c.json);
    ASSERT_TRUE(from_text) << from_text.error();
    EXPECT_EQ(*from_text, c.expected);
    const auto from_value = json::from_value<Note>(payload(c.json));
    ASSERT_TRUE(from_value) << from_value.error();
    EXPECT_EQ(*from_value, c.expected);
  }
}

TEST(NotesRecords, NoteReadFailuresFromPayload) {
  struct Case {
    const char* json;
    const char* error;
  };
  // From a payload, the error names the type that was found and the type that was expected. For
  // example, the unsigned created_at refuses both 1.5 and -1, each with its own text. Array forms
  // fail on their length.
  const Case kCases[] = {
      {R"({"id":"a","track_path":"p","page":null,"timestamp":1,"formatted_time":"f","text":"t","created_at":1})",
       "invalid type: null, expected a string"},
      {R"({"id":"a","track_path":"p","timestamp":1,"formatted_time":"f","text":"t","created_at":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"id":"a","track_path":"p","timestamp":1,"formatted_time":"f","text":"t","created_at":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"id":"a","track_path":"p","timestamp":"1","formatted_time":"f","text":"t","created_at":1})",
       "invalid type: string \"1\", expected f64"},
      {R"({"track_path":"p","timestamp":1,"formatted_time":"f","created_at":1})", "missing field `id`"},
      {R"(["a","p"])", "invalid length 4, expected struct Note with 8 elements"},
      {R"(["a","p","1"])", "invalid length 4, expected struct Note with 8 elements"},
      {R"(["a"])", "invalid length 1, expected struct Note with 8 elements"},
      {R"(["a","p","1","2",1.5,"f","t",7,8])", "invalid length 9, expected fewer elements in array"},
      {R"("note")", "invalid type: string \"note\", expected struct Note"},
      {R"(null)", "invalid type: null, expected struct Note"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.json);
    const auto note = json::from_value<Note>(payload(c.json));
    ASSERT_FALSE(note);
    EXPECT_EQ(note.error(), c.error);
  }
}

TEST(NotesRecords, NoteReadFailuresFromTextCarryThePosition) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case kCases[] = {
      {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
      {R"(["a","p","1","2",1.5,"f","t",7,8])", "trailing characters at line 1 column 32"},
      {"{\"id\":\"a\",\n\"text\":\"t\"}", "missing field `track_path` at line 2 column 11"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.json);
    const auto note = json::from_text<Note>(c.json);
    ASSERT_FALSE(note);
    EXPECT_EQ(note.error(), c.error);
  }
}

// NoteUpdate fields in order: page, line, text, timestamp, formatted_time. An object may leave out
// page and line, which then read as empty, but not formatted_time.
TEST(NotesRecords, NoteUpdateReads) {
  const auto ok = json::from_value<NoteUpdate>(payload(R"({"text":"t","timestamp":3,"formatted_time":"f"})"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, (NoteUpdate{"", "", "t", 3.0, "f"}));
  const auto array = json::from_value<NoteUpdate>(payload(R"(["1","2","t",3.5,"f"])"));
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, (NoteUpdate{"1", "2", "t", 3.5, "f"}));

  struct Case {
    const char* json;
    const char* error;
  };
  const Case kCases[] = {
      {R"({"text":"t","timestamp":3})", "missing field `formatted_time`"},
      {R"(["1","2"])", "invalid length 2, expected struct NoteUpdate with 5 elements"},
      {R"(["1","2","t",3.5,"f",6])", "invalid length 6, expected fewer elements in array"},
      {R"(true)", "invalid type: boolean `true`, expected struct NoteUpdate"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.json);
    const auto update = json::from_value<NoteUpdate>(payload(c.json));
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error(), c.error);
  }
}

// Answers are written compact, with keys in the order the record declares them, not sorted.
TEST(NotesRecords, AnswersAreCompactInDeclaredOrder) {
  EXPECT_EQ(json::to_compact(ImportPreview{"book.m4b", true, 3, 2}),
            R"({"source_file_name":"book.m4b","same_book":true,"total":3,"new_count":2})");
  EXPECT_EQ(json::to_compact(ImportResult{1, 2}), R"({"added":1,"skipped":2})");
}

TEST(NotesRecords, ExportFormatReads) {
  struct Case {
    const char* json;
    std::optional<ExportFormat> expected;
    const char* error;
  };
  // A format reads from its lower-case name, or from a map with exactly one key naming it and
  // holding null. Names match case-sensitively, a non-null value is a type error, and an empty map
  // or a two-key map is refused.
  const Case kCases[] = {
      {R"("json")", ExportFormat::json, ""},
      {R"("tsv")", ExportFormat::tsv, ""},
      {R"("table")", ExportFormat::table, ""},
      {R"({"tsv":null})", ExportFormat::tsv, ""},
      {R"("TSV")", std::nullopt, "unknown variant `TSV`, expected one of `json`, `tsv`, `table`"},
      {R"("Table")", std::nullopt, "unknown variant `Table`, expected one of `json`, `tsv`, `table`"},
      {R"({"tsv":1})", std::nullopt, "invalid type: integer `1`, expected unit"},
      {R"({"csv":1})", std::nullopt, "unknown variant `csv`, expected one of `json`, `tsv`, `table`"},
      {R"({})", std::nullopt, "invalid value: map, expected map with a single key"},
      {R"({"json":null,"tsv":null})", std::nullopt, "invalid value: map, expected map with a single key"},
      {R"(null)", std::nullopt, "invalid type: null, expected string or map"},
      {R"(["json"])", std::nullopt, "invalid type: sequence, expected string or map"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.json);
    const auto format = json::from_value<ExportFormat>(payload(c.json));
    // Only cases without an expected format check the error text; the error field is ignored for
    // the others.
    if (c.expected) {
      ASSERT_TRUE(format) << format.error();
      EXPECT_EQ(*format, *c.expected);
    } else {
      ASSERT_FALSE(format);
      EXPECT_EQ(format.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace ostrel::notes
