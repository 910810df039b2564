/*
 * Tests save_json_atomic and load_json_or_backup. A save writes indented JSON with no trailing
 * line feed, making any missing folders, and leaves only the target behind on success and on
 * failure. A load of an absent file returns nothing quietly. A damaged file is renamed to
 * "<name>.corrupt-<seconds>", and one line naming both paths goes to stderr. When that rename
 * fails, the next save in the same process retries it before replacing the file. Failures read
 * "Failed to save <path>: <system text>".
 */
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>

#include "notes/file_store.h"
#include "notes/records.h"
#include "notes_test_util.h"

namespace ostrel::notes {
namespace {

using testing::entries;
using testing::FileSizeLimit;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Same seconds clock as the backup suffix, so the tests can bracket the suffix between two
// readings.
long long now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

CorrectionsFile sample_record() {
  return {.format = "ostrel-corrections",
          .version = 1,
          .book = {"0123456789abcdef0123456789abcdef", "book.m4b", 1234, "/books/book.m4b"},
          .notes = {{"n1", "/books/book.m4b", "12", "3", 61.5, "00:01:01", "fix \"this\"", 1700000000000}}};
}

// The exact text a save of sample_record() must produce: two-space indents, keys in field order,
// no line feed at the end.
constexpr std::string_view kSampleText = R"({
  "format": "ostrel-corrections",
  "version": 1,
  "book": {
    "fingerprint": "0123456789abcdef0123456789abcdef",
    "file_name": "book.m4b",
    "file_size": 1234,
    "last_known_path": "/books/book.m4b"
  },
  "notes": [
    {
      "id": "n1",
      "track_path": "/books/book.m4b",
      "page": "12",
      "line": "3",
      "timestamp": 61.5,
      "formatted_time": "00:01:01",
      "text": "fix \"this\"",
      "created_at": 1700000000000
    }
  ]
})";

// An absent file is not damage: no stderr line and no backup name.
TEST(NotesFileStore, AbsentFileGivesNothingSilently) {
  TempDir dir;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(load_json_or_backup<CorrectionsFile>(dir / "missing.json"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(NotesFileStore, SavesIndentedTextAndLoadsItBack) {
  TempDir dir;
  const auto path = dir / "nested" / "deeper" / "notes.json";  // missing folders are made
  ASSERT_TRUE(save_json_atomic(path, sample_record()));
  EXPECT_EQ(read_file(path), kSampleText);
  EXPECT_EQ(entries(path.parent_path()), std::vector<std::string>{"notes.json"});
  EXPECT_EQ(load_json_or_backup<CorrectionsFile>(path), sample_record());
}

// Empty containers close on the same line: "[]" and "{}", not a bracket, a line feed and a
// bracket.
TEST(NotesFileStore, EmptyContainersHaveNoLineFeedAfterTheBracket) {
  TempDir dir;
  ASSERT_TRUE(save_json_atomic(dir / "list.json", std::vector<Note>{}));
  ASSERT_TRUE(save_json_atomic(dir / "map.json", std::map<std::string, Note>{}));
  EXPECT_EQ(read_file(dir / "list.json"), "[]");
  EXPECT_EQ(read_file(dir / "map.json"), "{}");
}

TEST(NotesFileStore, TrailingWhitespaceLoads) {
  TempDir dir;
  write_file(dir / "notes.json", std::string(kSampleText) + " \n\t\r\n");
  EXPECT_EQ(load_json_or_backup<CorrectionsFile>(dir / "notes.json"), sample_record());
}

// Each damaged input must leave exactly one entry, the backup, so the file is moved rather than
// copied. The stderr line quotes the parse or system error, with line and column for parse errors.
TEST(NotesFileStore, UnreadableFilesAreSetAsideWithOneLine) {
  struct Case {
    const char* name;
    std::string content;  // "" with folder=true: a folder stands at the path
    bool folder;
    std::string error;
  };
  const std::string valid(kSampleText);
  const Case kCases[] = {
      {"not json", "{oops", false, "key must be a string at line 1 column 2"},
      {"empty", "", false, "EOF while parsing a value at line 1 column 0"},
      {"byte-order mark", "\xEF\xBB\xBF" + valid, false, "expected value at line 1 column 1"},
      {"invalid utf-8", "{\"format\": \"\xFF\"}", false, "stream did not contain valid UTF-8"},
      {"missing field", R"({"format": "x", "version": 1})", false, "missing field `book` at line 1 column 29"},
      {"text after the value", valid + " x", false, "trailing characters at line 22 column 3"},
      {"folder at the path", "", true, "Is a directory (os error 21)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir / "notes.json";
    if (c.folder) {
      std::filesystem::create_directory(path);
    } else {
      write_file(path, c.content);
    }
    const long long before = now_seconds();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(load_json_or_backup<CorrectionsFile>(path));
    const std::string line = ::testing::internal::GetCapturedStderr();
    const long long after = now_seconds();

    const std::vector<std::string> names = entries(dir.path());
    // `names` holds one entry only if notes.json itself is gone.
    ASSERT_EQ(names.size(), 1u);
    ASSERT_EQ(names[0].rfind("notes.json.corrupt-", 0), 0u) << names[0];
    const long long seconds = std::stoll(names[0].substr(std::string_view("notes.json.corrupt-").size()));
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
    const auto backup = dir / names[0];
    EXPECT_EQ(line, "Could not load " + path.string() + ": " + c.error + ". Moved it to " + backup.string() +
                        " and starting fresh.\n");
    // A folder has no content to compare, so only files are checked.
    if (!c.folder) {
      EXPECT_EQ(read_file(backup), c.content);
    }
  }
}

// The backup name has only one-second resolution, so a second set-aside within the same second
// renames over the first backup and keeps the newer content.
TEST(NotesFileStore, SecondSetAsideInOneSecondReplacesTheFirstBackup) {
  TempDir dir;
  const auto path = dir / "history.json";
  // Retried when the clock ticks between the two loads, which would give two names.
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
    const long long start = now_seconds();
    write_file(path, "first");
    ::testing::internal::CaptureStderr();
    (void)load_json_or_backup<CorrectionsFile>(path);
    write_file(path, "second");
    (void)load_json_or_backup<CorrectionsFile>(path);
    (void)::testing::internal::GetCapturedStderr();
    // A tick between the two loads would give two names, so the attempt is thrown away and
    // retried.
    if (now_seconds() != start) continue;
    const auto names = entries(dir.path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(read_file(dir / names[0]), "second");
    return;
  }
  GTEST_SKIP() << "the clock ticked during every attempt";
}

TEST(NotesFileStore, FailedBackupRenameStillWritesOneLine) {
  TempDir dir;
  const auto path = dir / "notes.json";
  write_file(path, "{oops");
  // A non-empty folder at every backup name this second can take makes the rename fail.
  const long long now = now_seconds();
  // Blocks now, now+1 and now+2, so the test holds even if the clock ticks once or twice before
  // the rename.
  for (long long s = now; s <= now + 2; ++s) {
    std::filesystem::create_directories(dir / ("notes.json.corrupt-" + std::to_string(s)) / "keep");
  }
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(load_json_or_backup<CorrectionsFile>(path));
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The failed rename still yields one line, not a second error line.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_EQ(err.rfind("Could not load " + path.string() + ": key must be a string", 0), 0u) << err;
  EXPECT_EQ(read_file(path), "{oops");  // stays until the next save replaces it
}

// The file-size limit makes the write of the temporary file fail. The old text must survive and no
// temporary file may be left.
TEST(NotesFileStore, FailedWriteKeepsTheOldFileAndNamesTheTarget) {
  TempDir dir;
  const auto path = dir / "notes.json";
  write_file(path, "old");
  // Tests run as root, so no folder is read-only to them: a file-size limit makes the write
  // fail instead.
  Status saved;
  {
    // The limit object lives only inside the block, so the later reads and checks run without it.
    const FileSizeLimit limit(16);
    saved = save_json_atomic(path, sample_record());
  }
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Failed to save " + path.string() + ": File too large (os error 27)");
  EXPECT_EQ(read_file(path), "old");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"notes.json"});
}

// Renaming a file onto a non-empty folder fails with error 21. The temporary file must then be
// removed, leaving only the folder.
TEST(NotesFileStore, FailedRenameRemovesTheTemporaryFile) {
  TempDir dir;
  const auto path = dir / "notes.json";
  std::filesystem::create_directories(path / "child");  // a non-empty folder cannot be replaced by a file
  const Status saved = save_json_atomic(path, sample_record());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Failed to save " + path.string() + ": Is a directory (os error 21)");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"notes.json"});
}

// The parent path is a plain file, so creating the folder fails with error 20 and the save reports
// it under the target's path.
TEST(NotesFileStore, FolderThatCannotBeCreatedFailsTheSave) {
  TempDir dir;
  write_file(dir / "plain", "a file where a folder should be");
  const auto path = dir / "plain" / "notes.json";
  const Status saved = save_json_atomic(path, sample_record());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Failed to save " + path.string() + ": Not a directory (os error 20)");
}

// Files named "<target>.tmp", including a symlink to a file outside, are never opened or removed
// by a save. This shows the temporary file is a new file under another name.
TEST(NotesFileStore, TemporaryFileIsNewAndNeverFollowsALink) {
  TempDir dir;
  const auto path = dir / "notes.json";
  // What the temporary file was once named: a link out of the folder, and someone else's file.
  write_file(dir / "outside", "not ours");
  std::filesystem::create_symlink(dir / "outside", dir / "notes.json.tmp");
  write_file(dir / "history.json.tmp", "someone else's file");
  ASSERT_TRUE(save_json_atomic(path, sample_record()));
  ASSERT_TRUE(save_json_atomic(dir / "history.json", std::vector<Note>{}));
  EXPECT_EQ(read_file(path), kSampleText);
  EXPECT_EQ(read_file(dir / "history.json"), "[]");
  EXPECT_EQ(read_file(dir / "outside"), "not ours");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "notes.json.tmp"));
  EXPECT_EQ(read_file(dir / "history.json.tmp"), "someone else's file");
  EXPECT_EQ(entries(dir.path()),
            (std::vector<std::string>{"history.json", "history.json.tmp", "notes.json", "notes.json.tmp", "outside"}));
}

// Two children each save their own version 150 times while the parent keeps reading. Every read
// must equal one whole version's text. Version 0 has one note and a one-character name; version 1
// has 41 notes and a 3001-character name.
TEST(NotesFileStore, TwoProcessesSavingOneFileNeverMixTheirWrites) {
  TempDir dir;
  const auto path = dir / "book.json";
  // Records of very different lengths, so a torn or mixed write could not pass for one.
  std::vector<CorrectionsFile> versions;
  for (int v = 0; v < 2; ++v) {
    CorrectionsFile file = sample_record();
    file.notes.assign(static_cast<std::size_t>(1 + v * 40), file.notes.front());
    file.book.file_name.assign(static_cast<std::size_t>(1 + v * 3000), static_cast<char>('a' + v));
    versions.push_back(std::move(file));
  }
  ASSERT_TRUE(save_json_atomic(path, versions[0]));
  constexpr int kSaves = 150;
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = ::fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      int failed = 0;
      for (int i = 0; i < kSaves; ++i) failed += save_json_atomic(path, versions[c]) ? 0 : 1;
      ::_exit(failed == 0 ? 0 : 1);
    }
  }
  int reads = 0;
  int unreadable = 0;
  // The parent polls with WNOHANG so it can keep reading; the loop ends once both children have
  // exited.
  for (int exited = 0; exited < 2;) {
    const std::string text = read_file(path);
    ++reads;
    if (text != json::to_pretty(versions[0]) && text != json::to_pretty(versions[1])) ++unreadable;
    int status = 0;
    for (pid_t child : children) {
      if (::waitpid(child, &status, WNOHANG) == child) {
        ++exited;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save failed";
      }
    }
  }
  EXPECT_EQ(unreadable, 0) << "in " << reads << " reads";
  // The final check also proves that neither process left a temporary file behind.
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"book.json"});
}

// The load can't move the damaged file aside, so the save that follows must try the move first and
// fail with it rather than overwrite.
TEST(NotesFileStore, DamagedFileThatStayedIsSetAsideBeforeTheSaveReplacesIt) {
  TempDir dir;
  const auto path = dir / "notes.json";
  write_file(path, "{oops");
  // A non-empty folder at every backup name this second can take makes the rename fail.
  const long long now = now_seconds();
  std::vector<std::filesystem::path> blockers;
  for (long long s = now; s <= now + 2; ++s) {
    blockers.push_back(dir / ("notes.json.corrupt-" + std::to_string(s)));
    std::filesystem::create_directories(blockers.back() / "keep");
  }
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(load_json_or_backup<CorrectionsFile>(path));
  const std::string line = ::testing::internal::GetCapturedStderr();
  const std::size_t named = line.find(". Moved it to ");
  ASSERT_NE(named, std::string::npos) << line;
  // 14 is the length of ". Moved it to "; what lies between it and " and starting fresh.\n" is the
  // backup path the report promised.
  const std::string backup =
      line.substr(named + 14, line.size() - named - 14 - std::string_view(" and starting fresh.\n").size());

  // Still in the way: the save fails and the damaged file is kept.
  const Status blocked = save_json_atomic(path, sample_record());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Failed to save " + path.string() + ": Is a directory (os error 21)");
  EXPECT_EQ(read_file(path), "{oops");

  // Once the rename can be made, the file goes to the name its report gave, then the save.
  for (const auto& b : blockers) std::filesystem::remove_all(b);
  ASSERT_TRUE(save_json_atomic(path, sample_record()));
  EXPECT_EQ(read_file(backup), "{oops");
  EXPECT_EQ(read_file(path), kSampleText);
  // Only the first successful save moves the damaged file; a later save leaves the backup as it
  // is.
  ASSERT_TRUE(save_json_atomic(path, std::vector<Note>{}));  // only the first save sets aside
  EXPECT_EQ(read_file(backup), "{oops");
  // Two entries: notes.json and the one backup.
  EXPECT_EQ(entries(dir.path()).size(), 2u);
}

// Another process's save: a new file renamed into place, as save_json_atomic does, but
// without this process's memory of damaged files.
void replace_as_another_process(const std::filesystem::path& path, std::string_view text) {
  // The text is written under a sibling name and then renamed, so the target changes in one step,
  // as a real save does.
  const std::filesystem::path temporary = path.string() + ".other";
  write_file(temporary, text);
  std::filesystem::rename(temporary, path);
}

// detail::load_record calls `meanwhile` before moving a damaged file. Only the file that is there
// at the move is judged: a good replacement loads with no line, and a damaged one is what gets set
// aside.
TEST(NotesFileStore, OnlyTheFileThatWasReadIsSetAside) {
  // One instance reads a damaged file; another saves in its place at the worst moment, just
  // before the move that sets the file aside.
  struct Case {
    const char* name;
    std::optional<std::string> saved_meanwhile;
    std::optional<std::string> backup;  // what ends up set aside
    bool loads;
  };
  const Case cases[] = {
      {"a good file saved meanwhile is loaded, and nothing is moved", std::string(kSampleText), std::nullopt, true},
      {"a damaged file saved meanwhile is read again and set aside", std::string("{also broken"), "{also broken", false},
      {"nothing saved meanwhile: the damaged file is set aside", std::nullopt, "{oops", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir / "notes.json";
    write_file(path, "{oops");
    // Counts calls so only the first replaces the file; any later call does nothing.
    int calls = 0;
    const auto meanwhile = [&] {
      if (++calls == 1 && c.saved_meanwhile) replace_as_another_process(path, *c.saved_meanwhile);
    };
    ::testing::internal::CaptureStderr();
    SeenFile seen;
    const std::optional<CorrectionsFile> loaded = detail::load_record<CorrectionsFile>(path, seen, nullptr, meanwhile);
    const std::string lines = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(loaded.has_value(), c.loads);
    if (c.loads) {
      EXPECT_EQ(read_file(path), kSampleText);
      EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"notes.json"});
      EXPECT_EQ(lines, "");
      continue;
    }
    const std::vector<std::string> left = entries(dir.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].starts_with("notes.json.corrupt-")) << left[0];
    EXPECT_EQ(read_file(dir / left[0]), *c.backup);
    // Exactly one stderr line, even when the file was read twice.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
  }
}

}  // namespace
}  // namespace ostrel::notes
