/*
 * Tests how corrections files are read and refused: read_corrections_file on a file written to a
 * fresh temporary folder, and parse_corrections_file on text from json::to_pretty. A refused read
 * carries one of three fixed messages. One is for a file that can't be opened or isn't UTF-8. One
 * is for anything malformed or of another format, down to a bad note inside the record. One is for
 * the right format with a version above 1. Accepted reads must compare equal to a whole
 * CorrectionsFile, in both the object form and the array form.
 */
#include <sys/stat.h>

#include "notes/corrections_file.h"
#include "notes_test_util.h"

namespace ostrel::notes {
namespace {

using testing::TempDir;
using testing::write_file;

constexpr const char* kBook = R"({"fingerprint":"f","file_name":"b.mp3","file_size":9})";

// The version is spliced in unquoted, so "-1" and "4294967296" reach the parser as JSON numbers.
// `rest` lands right after the book, so it must begin with a comma.
std::string record(std::string_view format, std::string_view version, std::string_view rest = "") {
  return "{\"format\":\"" + std::string(format) + "\",\"version\":" + std::string(version) + ",\"book\":" + kBook +
         std::string(rest) + "}";
}

// Also pins the exact wording of the three message constants, so a changed text fails here before
// the cases run.
TEST(NotesCorrectionsFile, RefusalMessages) {
  const std::string unreadable(kCorrectionsUnreadableText);
  const std::string not_ours(kNotCorrectionsFileText);
  const std::string newer(kNewerCorrectionsFileText);
  EXPECT_EQ(unreadable, "That corrections file couldn't be opened.");
  EXPECT_EQ(not_ours, "This isn't an Ostrel corrections file.");
  EXPECT_EQ(newer, "This corrections file was made by a newer version of Ostrel. Please update the app to import it.");
  struct Case {
    const char* name;
    std::string content;
    std::string expected;
  };
  // Format is judged before version: "other" with version 7 is not_ours, not newer. 4294967295 is
  // newer while 4294967296 is not_ours, so the version must fit in 32 unsigned bits. The
  // byte-order mark is not skipped. The "not UTF-8" byte goes at offset 5, inside the "format"
  // key.
  const Case kCases[] = {
      {"not UTF-8", record("ostrel-corrections", "1").insert(5, "\xC3"), unreadable},
      {"empty", "", not_ours},
      {"byte-order mark", "\xEF\xBB\xBF" + record("ostrel-corrections", "1"), not_ours},
      {"an array of notes", R"([{"id":"a","track_path":"","timestamp":1,"formatted_time":"f","text":"t","created_at":1}])",
       not_ours},
      {"no book", R"({"format":"ostrel-corrections","version":1})", not_ours},
      {"text after the record", record("ostrel-corrections", "1") + "{}", not_ours},
      {"format in capitals", record("OSTREL-CORRECTIONS", "1"), not_ours},
      {"format with a trailing space", record("ostrel-corrections ", "1"), not_ours},
      {"negative version", record("ostrel-corrections", "-1"), not_ours},
      {"version beyond 32 bits", record("ostrel-corrections", "4294967296"), not_ours},
      {"wrong format before newer version", record("other", "7"), not_ours},
      {"a bad note deep inside", record("ostrel-corrections", "1", R"(,"notes":[{"id":1}])"), not_ours},
      {"version 2", record("ostrel-corrections", "2"), newer},
      {"largest version", record("ostrel-corrections", "4294967295"), newer},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "in.json", c.content);
    const auto read = read_corrections_file((dir / "in.json").string());
    // ASSERT stops the case, so error() is never called on a successful read.
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.expected);
  }
}

// A missing file, a folder and a FIFO with no writer all give the unreadable text, never a parse
// message.
TEST(NotesCorrectionsFile, UnopenableFiles) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);  // must not wait for a writer
  for (const char* name : {"missing.json", "folder", "pipe"}) {
    SCOPED_TRACE(name);
    const auto read = read_corrections_file((dir / name).string());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), kCorrectionsUnreadableText);
  }
}

TEST(NotesCorrectionsFile, AcceptedForms) {
  const BookIdentity book{"f", "b.mp3", 9, ""};
  // Fields in the same order as the note array in the third case; its timestamp 1 must read back
  // as 1.0.
  const Note note{"a", "", "", "", 1.0, "f", "t", 1};
  struct Case {
    const char* name;
    std::string content;
    CorrectionsFile expected;
  };
  // Version 0 is accepted, so only versions above 1 count as newer. The array form gives the
  // record, book and note fields by position, in declaration order.
  const Case kCases[] = {
      {"version 0, no notes, no last_known_path", record("ostrel-corrections", "0"),
       {"ostrel-corrections", 0, book, {}}},
      {"version 1 with whitespace around", " \r\n\t" + record("ostrel-corrections", "1") + "\n ",
       {"ostrel-corrections", 1, book, {}}},
      {"array form, book and note as arrays",
       R"(["ostrel-corrections",1,["f","b.mp3",9],[["a","","","",1,"f","t",1]]])",
       {"ostrel-corrections", 1, book, {note}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "in.json", c.content);
    const auto read = read_corrections_file((dir / "in.json").string());
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, c.expected);
  }
}

// Round trip with no notes: the written text must end at the closing brace, with no line feed
// after it.
TEST(NotesCorrectionsFile, WrittenRecordWithoutNotesReadsBack) {
  const CorrectionsFile file{"ostrel-corrections", 1, {"f", "b.mp3", 9, ""}, {}};
  const std::string text = json::to_pretty(file);
  EXPECT_EQ(text.back(), '}');
  const auto back = parse_corrections_file(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, file);
}

}  // namespace
}  // namespace ostrel::notes
