/*
 * Tests format_notes_export against exact expected strings for the tsv, table and json formats.
 * The notes hold quotes, tabs, pipes, line feeds, carriage returns and backslashes, so each
 * format's escaping is fixed character by character.
 */
#include "notes/export.h"
#include "notes_test_util.h"

namespace ostrel::notes {
namespace {

// Only page, line, time and text vary; the id, track path and created_at stay fixed.
Note note(std::string page, std::string line, double t, std::string time, std::string text) {
  return {"id", "/b.mp3", std::move(page), std::move(line), t, std::move(time), std::move(text), 1};
}

TEST(NotesExport, ExactTexts) {
  const std::vector<Note> notes = {
      note("12", "", 30.0, "00:00:30", "say \"hello\"\tthere"),
      note("1|2", "4", 5.0, "00:00:05", "bar | and\nfeed"),
      note("", "r\rx", 7.0, "00|07", "back\\slash *md*"),
  };
  struct Case {
    const char* name;
    std::vector<Note> notes;
    ExportFormat format;
    bool headers;
    std::string expected;
  };
  // TSV quotes a field only for a quote, tab or line feed, doubling inner quotes; "r\rx" stays
  // bare. Table escapes pipes only in page and text, turns the line feed in text into a space, and
  // prints its header even with headers false. JSON keeps 30.0 with its decimal.
  const Case kCases[] = {
      {"tsv, no notes, no header", {}, ExportFormat::tsv, false, ""},
      {"tsv, no notes, header", {}, ExportFormat::tsv, true, "Page\tLine\tTimestamp\tCorrection\n"},
      {"json, no notes", {}, ExportFormat::json, true, "[]"},
      {"table, no notes", {}, ExportFormat::table, true,
       "# Notes for: A | B\nC\n\n| Page | Line | Timestamp | Correction |\n"
       "|:----:|:----:|:---------:|:----------------------------------|\n"},
      {"tsv in the order given", notes, ExportFormat::tsv, true,
       "Page\tLine\tTimestamp\tCorrection\n"
       "12\t\t00:00:30\t\"say \"\"hello\"\"\tthere\"\n"
       "1|2\t4\t00:00:05\t\"bar | and\nfeed\"\n"
       "\tr\rx\t00|07\tback\\slash *md*\n"},
      {"table", notes, ExportFormat::table, false,
       "# Notes for: A | B\nC\n\n| Page | Line | Timestamp | Correction |\n"
       "|:----:|:----:|:---------:|:----------------------------------|\n"
       "| 12 |  | 00:00:30 | say \"hello\"\tthere |\n"
       "| 1\\|2 | 4 | 00:00:05 | bar \\| and feed |\n"
       "|  | r\rx | 00|07 | back\\slash *md* |\n"},
      {"json", {notes[0]}, ExportFormat::json, false,
       "[\n  {\n    \"id\": \"id\",\n    \"track_path\": \"/b.mp3\",\n    \"page\": \"12\",\n    \"line\": \"\",\n"
       "    \"timestamp\": 30.0,\n    \"formatted_time\": \"00:00:30\",\n"
       "    \"text\": \"say \\\"hello\\\"\\tthere\",\n    \"created_at\": 1\n  }\n]"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_notes_export(c.notes, "A | B\nC", c.format, c.headers), c.expected);
  }
}

// From the first "|:" to the end, the trailing line feed included, the table's alignment row is 64
// characters.
TEST(NotesExport, AlignmentRowIsSixtyFourCharacters) {
  const std::string text = format_notes_export({}, "", ExportFormat::table, false);
  const std::size_t start = text.find("|:");
  EXPECT_EQ(text.size() - start, 64u);
}

}  // namespace
}  // namespace ostrel::notes
