/*
 * Exercises the JSON file store. save_json_atomic writes pretty-printed records through a new
 * temporary file that is renamed into place. load_json_or_backup and load_json_checked read
 * records back; an unreadable file is moved aside to "name.corrupt-<seconds>" and reported in one
 * line on standard error. Each test works in a TempDir, captures standard error, and compares
 * directory entries, file bytes and messages. Seams in LoadOptions inject other processes' writes
 * and failed opens at fixed points, and a StillInPlace shared between a failed load and later
 * saves makes those saves move the damaged file aside first.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <utility>

#include "store/file_store.h"
#include "notes/records.h"
#include "store/store_test_util.h"

namespace ostrel::store {

using notes::CorrectionsFile;
using notes::Note;
namespace {

using testing::entries;
using testing::FileSizeLimit;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Wall-clock seconds since the epoch, the unit backup names carry; tests read it before and after
// a load to bracket the suffix.
long long now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// One-note record whose saved form is kSampleText; the note text holds quotes, so the round trip
// also checks escaping.
CorrectionsFile sample_record() {
  return {.format = "ostrel-corrections",
          .version = 1,
          .book = {"0123456789abcdef0123456789abcdef", "book.m4b", 1234, "/books/book.m4b"},
          .notes = {{"n1", "/books/book.m4b", "12", "3", 61.5, "00:01:01", "fix \"this\"", 1700000000000}}};
}

// Exact bytes a save of sample_record produces: two-space indent, fields in the order shown, and
// no line feed after the final brace.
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

// A missing file is not damage: no record, nothing printed and no backup made.
TEST(StoreFileStore, AbsentFileGivesNothingSilently) {
  TempDir dir;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(load_json_or_backup<CorrectionsFile>(dir / "missing.json"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(StoreFileStore, SavesIndentedTextAndLoadsItBack) {
  TempDir dir;
  const auto path = dir / "nested" / "deeper" / "notes.json";  // missing folders are made
  ASSERT_TRUE(save_json_atomic(path, sample_record()));
  EXPECT_EQ(read_file(path), kSampleText);
  // Only the final file is left in its folder, so the temporary file was renamed rather than left
  // behind.
  EXPECT_EQ(entries(path.parent_path()), std::vector<std::string>{"notes.json"});
  EXPECT_EQ(load_json_or_backup<CorrectionsFile>(path), sample_record());
}

// Empty containers render as "[]" and "{}" instead of an opening bracket, a line feed and a
// closing bracket.
TEST(StoreFileStore, EmptyContainersHaveNoLineFeedAfterTheBracket) {
  TempDir dir;
  ASSERT_TRUE(save_json_atomic(dir / "list.json", std::vector<Note>{}));
  ASSERT_TRUE(save_json_atomic(dir / "map.json", std::map<std::string, Note>{}));
  EXPECT_EQ(read_file(dir / "list.json"), "[]");
  EXPECT_EQ(read_file(dir / "map.json"), "{}");
}

TEST(StoreFileStore, TrailingWhitespaceLoads) {
  TempDir dir;
  // Whitespace after the value is accepted; any other trailing character counts as damage (the
  // "text after the value" case).
  write_file(dir / "notes.json", std::string(kSampleText) + " \n\t\r\n");
  EXPECT_EQ(load_json_or_backup<CorrectionsFile>(dir / "notes.json"), sample_record());
}

TEST(StoreFileStore, UnreadableFilesAreSetAsideWithOneLine) {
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
      // A folder at the path makes the read fail; it is still renamed aside, so no content is
      // compared for it below.
      std::filesystem::create_directory(path);
    } else {
      write_file(path, c.content);
    }
    // Seconds taken on both sides of the load, so the backup's timestamp must fall in [before,
    // after].
    const long long before = now_seconds();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(load_json_or_backup<CorrectionsFile>(path));
    const std::string line = ::testing::internal::GetCapturedStderr();
    const long long after = now_seconds();

    const std::vector<std::string> names = entries(dir.path());
    ASSERT_EQ(names.size(), 1u);
    // rfind with position 0 is a prefix test: exactly one entry, named after the file with
    // ".corrupt-".
    ASSERT_EQ(names[0].rfind("notes.json.corrupt-", 0), 0u) << names[0];
    // stoll reads the leading digits after the prefix, the second in which the set-aside happened.
    const long long seconds = std::stoll(names[0].substr(std::string_view("notes.json.corrupt-").size()));
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
    const auto backup = dir / names[0];
    EXPECT_EQ(line, "Could not load " + path.string() + ": " + c.error + ". Moved it to " + backup.string() +
                        " and starting fresh.\n");
    if (!c.folder) {
      // The backup holds the damaged bytes unchanged, so nothing read is lost.
      EXPECT_EQ(read_file(backup), c.content);
    }
  }
}

// The backup each line of `lines` names, with what it holds.
std::map<std::string, std::string> reported_backups(const std::string& lines) {
  std::map<std::string, std::string> backups;
  constexpr std::string_view kMoved = ". Moved it to ";
  constexpr std::string_view kEnd = " and starting fresh.\n";
  // Each report reads "... Moved it to B and starting fresh."; B runs from just after kMoved to
  // the next kEnd. Searching again from at + 1 finds every line in a multi-line capture.
  for (std::size_t at = lines.find(kMoved); at != std::string::npos; at = lines.find(kMoved, at + 1)) {
    const std::size_t from = at + kMoved.size();
    // If kEnd is absent, find gives npos and substr takes the rest of the text.
    const std::string backup = lines.substr(from, lines.find(kEnd, from) - from);
    // The backup is read now, so later moves cannot change what the caller compares.
    backups[backup] = read_file(backup);
  }
  return backups;
}

// A load whose set-aside names its backup after testing::kSetAsideSecond.
std::optional<CorrectionsFile> load_in_set_aside_second(const std::filesystem::path& path,
                                                        StillInPlace* still_in_place = nullptr) {
  // A fresh SeenFile for each call. not_saved absorbs any still-in-place record when the caller
  // passes none, so no state outlives the call.
  SeenFile seen;
  StillInPlace not_saved;
  return load_json_or_backup<CorrectionsFile>(
      path, seen,
      LoadOptions{.seams = testing::set_aside_in_one_second(),
                  .still_in_place = still_in_place != nullptr ? still_in_place : &not_saved});
}

TEST(StoreFileStore, SetAsidesInOneSecondEachKeepTheirBackup) {
  TempDir dir;
  const auto path = dir / "history.json";
  const std::vector<std::string> damaged = {"first", "second", "third"};
  ::testing::internal::CaptureStderr();
  for (const std::string& text : damaged) {
    write_file(path, text);
    EXPECT_FALSE(load_json_or_backup<CorrectionsFile>(path));
  }
  // Keyed by backup name: three distinct keys mean no backup replaced another.
  const std::map<std::string, std::string> backups = reported_backups(::testing::internal::GetCapturedStderr());
  // Within one second ".corrupt-T", ".corrupt-T-2" and ".corrupt-T-3"; each line names its own.
  std::vector<std::string> kept;
  for (const auto& [name, text] : backups) kept.push_back(text);
  // The second may change between loads, so names need not follow the write order; contents are
  // compared as a sorted set.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"first", "second", "third"}));
  // Every entry is a backup, so nothing remains at the path itself.
  for (const std::string& name : entries(dir.path())) EXPECT_TRUE(name.starts_with("history.json.corrupt-")) << name;
  EXPECT_EQ(entries(dir.path()).size(), 3u);
}

TEST(StoreFileStore, FailedBackupRenameStillWritesOneLine) {
  TempDir dir;
  const auto path = dir / "notes.json";
  write_file(path, "{oops");
  // Fills the backup names the set-aside would try in its fixed second, so the move cannot
  // succeed.
  const std::vector<std::filesystem::path> taken = testing::block_backup_names(path);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(load_in_set_aside_second(path));
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Even when the move fails, the load reports exactly one line.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_EQ(err.rfind("Could not load " + path.string() + ": key must be a string", 0), 0u) << err;
  EXPECT_EQ(read_file(path), "{oops");  // stays until the next save replaces it
}

TEST(StoreFileStore, FailedWriteKeepsTheOldFileAndNamesTheTarget) {
  TempDir dir;
  const auto path = dir / "notes.json";
  write_file(path, "old");
  // Tests run as root, so no folder is read-only to them: a file-size limit makes the write
  // fail instead.
  Status saved;
  {
    // The limit is far below kSampleText's size and is scoped to end before the checks, so the
    // write fails part way.
    const FileSizeLimit limit(16);
    saved = save_json_atomic(path, sample_record());
  }
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Failed to save " + path.string() + ": File too large (os error 27)");
  // The old file survives because the write goes to a temporary file, which is also gone
  // afterwards.
  EXPECT_EQ(read_file(path), "old");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"notes.json"});
}

TEST(StoreFileStore, FailedRenameRemovesTheTemporaryFile) {
  TempDir dir;
  const auto path = dir / "notes.json";
  std::filesystem::create_directories(path / "child");  // a non-empty folder cannot be replaced by a file
  const Status saved = save_json_atomic(path, sample_record());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Failed to save " + path.string() + ": Is a directory (os error 21)");
  // The temporary written before the failed rename was removed, leaving only the folder.
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"notes.json"});
}

TEST(StoreFileStore, FolderThatCannotBeCreatedFailsTheSave) {
  TempDir dir;
  write_file(dir / "plain", "a file where a folder should be");
  const auto path = dir / "plain" / "notes.json";
  const Status saved = save_json_atomic(path, sample_record());
  ASSERT_FALSE(saved);
  // A plain file where a parent folder must go fails the save with the OS's error text.
  EXPECT_EQ(saved.error(), "Failed to save " + path.string() + ": Not a directory (os error 20)");
}

TEST(StoreFileStore, TemporaryFileIsNewAndNeverFollowsALink) {
  TempDir dir;
  const auto path = dir / "notes.json";
  // What the temporary file was once named: a link out of the folder, and someone else's file.
  write_file(dir / "outside", "not ours");
  // Stale "*.tmp" names, a link and a foreign file, must be left alone: the save creates a new
  // temporary instead of opening a fixed name.
  std::filesystem::create_symlink(dir / "outside", dir / "notes.json.tmp");
  write_file(dir / "history.json.tmp", "someone else's file");
  ASSERT_TRUE(save_json_atomic(path, sample_record()));
  ASSERT_TRUE(save_json_atomic(dir / "history.json", std::vector<Note>{}));
  EXPECT_EQ(read_file(path), kSampleText);
  EXPECT_EQ(read_file(dir / "history.json"), "[]");
  // The link target is unchanged, so nothing was written through the link.
  EXPECT_EQ(read_file(dir / "outside"), "not ours");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "notes.json.tmp"));
  EXPECT_EQ(read_file(dir / "history.json.tmp"), "someone else's file");
  EXPECT_EQ(entries(dir.path()),
            (std::vector<std::string>{"history.json", "history.json.tmp", "notes.json", "notes.json.tmp", "outside"}));
}

TEST(StoreFileStore, TwoProcessesSavingOneFileNeverMixTheirWrites) {
  TempDir dir;
  const auto path = dir / "book.json";
  // Records of very different lengths, so a torn or mixed write could not pass for one.
  std::vector<CorrectionsFile> versions;
  for (int v = 0; v < 2; ++v) {
    CorrectionsFile file = sample_record();
    // Version 0 has 1 note and a 1-character file name; version 1 has 41 notes and a
    // 3001-character name, so the texts differ by thousands of bytes.
    file.notes.assign(static_cast<std::size_t>(1 + v * 40), file.notes.front());
    file.book.file_name.assign(static_cast<std::size_t>(1 + v * 3000), static_cast<char>('a' + v));
    versions.push_back(std::move(file));
  }
  // The path holds a whole version before either child starts, so every read finds a file.
  ASSERT_TRUE(save_json_atomic(path, versions[0]));
  constexpr int kSaves = 150;
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    // Child c saves versions[c] kSaves times while the parent reads. _exit leaves without running
    // exit handlers and passes status 1 if any save failed.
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
  // Polls until both children are reaped. WNOHANG keeps the loop reading while saves run, so reads
  // overlap the renames.
  for (int exited = 0; exited < 2;) {
    const std::string text = read_file(path);
    ++reads;
    // A read counts as unreadable unless it equals one whole version exactly; a torn or
    // interleaved write would match neither.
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
  // No temporary file from 300 saves remains.
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"book.json"});
}

// When the set-aside rename fails, StillInPlace keeps the damaged file and the backup name its
// report gave; saves that pass it must move that file before writing.
TEST(StoreFileStore, DamagedFileThatStayedIsSetAsideBeforeTheSaveReplacesIt) {
  TempDir dir;
  StillInPlace still_in_place;
  const auto path = dir / "notes.json";
  write_file(path, "{oops");
  const std::vector<std::filesystem::path> blockers = testing::block_backup_names(path);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(load_in_set_aside_second(path, &still_in_place));
  const std::string line = ::testing::internal::GetCapturedStderr();
  // The line says the move failed, and names the backup the next save moves it to.
  constexpr std::string_view kNotMoved = ". Could not move it to ";
  const std::size_t named = line.find(kNotMoved);
  ASSERT_NE(named, std::string::npos) << line;
  const std::size_t from = named + kNotMoved.size();
  // The reported name sits between kNotMoved and ": File exists".
  const std::string backup = line.substr(from, line.find(": File exists", from) - from);
  EXPECT_TRUE(line.ends_with(": File exists (os error 17). Left it in place and starting fresh.\n")) << line;

  // Still in the way: the save fails and the damaged file is kept.
  const Status blocked = save_json_atomic(path, sample_record(), &still_in_place);
  ASSERT_FALSE(blocked);
  // While the backup name is taken, the save fails rather than overwrite the damaged bytes it has
  // not yet moved.
  EXPECT_EQ(blocked.error(), "Failed to save " + path.string() + ": File exists (os error 17)");
  EXPECT_EQ(read_file(path), "{oops");

  // Once the rename can be made, the file goes to the name its report gave, then the save.
  for (const auto& b : blockers) std::filesystem::remove(b);
  // With the blockers gone, the save moves the damaged file to the reported name and then writes
  // the record.
  ASSERT_TRUE(save_json_atomic(path, sample_record(), &still_in_place));
  EXPECT_EQ(read_file(backup), "{oops");
  EXPECT_EQ(read_file(path), kSampleText);
  ASSERT_TRUE(save_json_atomic(path, std::vector<Note>{}, &still_in_place));  // only the first save sets aside
  EXPECT_EQ(read_file(backup), "{oops");
  // Just the path and the one backup: a single set-aside, not one per save.
  EXPECT_EQ(entries(dir.path()).size(), 2u);
}

TEST(StoreFileStore, ADamagedFileThatStayedGoesToTheNextFreeNameWhenItsOwnIsTaken) {
  TempDir dir;
  StillInPlace still_in_place;
  const auto path = dir / "notes.json";
  write_file(path, "{oops");
  std::vector<std::filesystem::path> blockers = testing::block_backup_names(path);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(load_in_set_aside_second(path, &still_in_place));
  const std::string first_line = ::testing::internal::GetCapturedStderr();
  // Only the first name the report gave is still taken by someone else's file.
  for (std::size_t i = 1; i < blockers.size(); ++i) std::filesystem::remove(blockers[i]);
  ::testing::internal::CaptureStderr();
  // The save moves the damaged file instead and reports the new name in a line shaped like a
  // load's report.
  ASSERT_TRUE(save_json_atomic(path, sample_record(), &still_in_place));
  const std::map<std::string, std::string> moved = reported_backups(::testing::internal::GetCapturedStderr());
  ASSERT_EQ(moved.size(), 1u);
  // The reported name is taken, so the move uses the next free one: ".corrupt-T" becomes
  // ".corrupt-T-2".
  EXPECT_EQ(moved.begin()->first, blockers[0].string() + "-2");
  EXPECT_EQ(moved.begin()->second, "{oops");
  // The file already holding the first name is untouched.
  EXPECT_EQ(read_file(blockers[0]), "someone else's");
  EXPECT_EQ(read_file(path), kSampleText);
}

// Another process's save: a new file renamed into place, as save_json_atomic does, but
// without this process's memory of damaged files.
void replace_as_another_process(const std::filesystem::path& path, std::string_view text) {
  const std::filesystem::path temporary = path.string() + ".other";
  write_file(temporary, text);
  // A rename replaces the path in one step, as a concurrent save would.
  std::filesystem::rename(temporary, path);
}

TEST(StoreFileStore, OnlyTheFileThatWasReadIsSetAsideAndABackupNeverReplacesAnother) {
  // One instance reads a damaged file without its lock; meanwhile another instance (under the
  // lock) or a writer that takes no lock puts files in place at the worst moments. Whatever
  // happens, every file's bytes are in some file afterwards, and what is at the path is loaded.
  struct Case {
    const char* name;
    // Hooks run at the loader's seams: before the set-aside begins, just before the damaged file
    // is moved, and just after.
    std::function<void(const std::filesystem::path&)> before_set_aside, before_move, after_move;
    std::optional<std::string> loads;          // the file's text when a record is loaded
    std::map<std::string, std::string> files;  // what each name holds afterwards, by suffix
    int reports;                               // lines on the standard error stream
  };
  const std::string good(kSampleText);
  // Taken once, so the second case's backup carries a real current second.
  const auto now = std::to_string(now_seconds());
  const Case cases[] = {
      {"nothing meanwhile: the damaged file is set aside", {}, {}, {}, std::nullopt, {{".corrupt-", "{oops"}}, 1},
      {"another instance set it aside and saved a good file before the lock was had",
       [&](const std::filesystem::path& path) {
         // Another instance's set-aside, done earlier: the loader finds a good file at the path
         // and reports nothing.
         std::filesystem::rename(path, path.string() + ".corrupt-" + now);
         replace_as_another_process(path, good);
       },
       {}, {}, good, {{"", good}, {".corrupt-", "{oops"}}, 0},
      {"a damaged file saved meanwhile is read again and set aside",
       [&](const std::filesystem::path& path) { replace_as_another_process(path, "{also broken"); }, {}, {},
       std::nullopt, {{".corrupt-", "{also broken"}}, 1},
      {"a writer without the lock saves just before the move: put back and loaded", {},
       [&](const std::filesystem::path& path) { replace_as_another_process(path, good); }, {}, good, {{"", good}}, 0},
      {"and yet another file takes the name before it can go back: both stay", {},
       [&](const std::filesystem::path& path) { replace_as_another_process(path, good); },
       [&](const std::filesystem::path& path) { replace_as_another_process(path, "[]"); }, std::nullopt,
       {{"", "[]"}, {".corrupt-", good}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir / "notes.json";
    write_file(path, "{oops");
    // once makes each hook run at most once per case, even if the loader reaches the seam again
    // after a re-read; an empty hook does nothing.
    const auto once = [&](const std::function<void(const std::filesystem::path&)>& step) {
      return std::function<void()>([&step, &path, done = false]() mutable {
        if (step && !std::exchange(done, true)) step(path);
      });
    };
    LoadOptions options;
    options.seams.before_set_aside = once(c.before_set_aside);
    options.seams.before_move = once(c.before_move);
    options.seams.after_move = once(c.after_move);
    ::testing::internal::CaptureStderr();
    SeenFile seen;
    const auto loaded = load_json_checked<CorrectionsFile>(path, seen, options);
    const std::string lines = ::testing::internal::GetCapturedStderr();
    // The outer result fails only on an error. A damaged file gives success with no record, so
    // has_value on the inner optional tells a load from a set-aside.
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->has_value(), c.loads.has_value());
    std::map<std::string, std::string> files;
    for (const std::string& name : entries(dir.path())) {
      // Every name starts with "notes.json". Timestamped suffixes fold to ".corrupt-", so the case
      // tables need no exact second.
      const std::string suffix = name.substr(std::string_view("notes.json").size());
      files[suffix.starts_with(".corrupt-") ? ".corrupt-" : suffix] = read_file(dir / name);
    }
    EXPECT_EQ(files, c.files);
    // Checked apart from the map, because two backups would fold into one key.
    EXPECT_EQ(entries(dir.path()).size(), c.files.size());
    // Each set-aside this instance made is reported, naming the file that holds it.
    for (const auto& [backup, text] : reported_backups(lines)) {
      // Each reported backup holds what the table expects at ".corrupt-", so the report names the
      // file that really has the bytes.
      EXPECT_EQ(text, files[".corrupt-"]) << backup;
    }
    // One line per set-aside this instance made; a load that ends with a good file prints nothing.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), c.reports) << lines;
  }
}

TEST(StoreFileStore, AFileThatCouldNotBeOpenedIsReadAgainAndNeverSetAside) {
  // A file system that loses a file renamed over meanwhile fails the open that follows a good
  // look at the path; so does a failing device. Neither makes the file damaged.
  struct Case {
    const char* name;
    int failed_opens;
    std::errc error;
    bool loads;
  };
  const Case cases[] = {
      {"one failed open: read again", 1, std::errc::no_such_file_or_directory, true},
      {"two failed opens: an error, the file left in place", 2, std::errc::no_such_file_or_directory, false},
      {"a failing device, twice", 2, std::errc::io_error, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir / "notes.json";
    write_file(path, kSampleText);
    int opens = 0;
    LoadOptions options;
    // The open seam returns the case's error for the first failed_opens calls, then succeeds.
    options.seams.open = [&] { return ++opens <= c.failed_opens ? std::make_error_code(c.error) : std::error_code(); };
    ::testing::internal::CaptureStderr();
    SeenFile seen;
    const auto loaded = load_json_checked<CorrectionsFile>(path, seen, options);
    const std::string lines = ::testing::internal::GetCapturedStderr();
    // Whatever the case, the file stays at its path with its bytes: a failed open never counts as
    // damage.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"notes.json"});
    EXPECT_EQ(read_file(path), kSampleText);
    if (c.loads) {
      ASSERT_TRUE(loaded);
      EXPECT_EQ(*loaded, sample_record());
      // seen is set only after a successful read.
      EXPECT_TRUE(seen);
      EXPECT_EQ(lines, "");
      continue;
    }
    // platform::error_text gives the message both the result and the report carry.
    const std::string text = platform::error_text(std::make_error_code(c.error));
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), text);
    EXPECT_FALSE(seen);
    // The report says the file was left in place, not moved.
    EXPECT_EQ(lines, "Could not load " + path.string() + ": " + text + ". Left it in place.\n");
    // A load that never fails gives nothing for it, and moves nothing either.
    opens = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(load_json_or_backup<CorrectionsFile>(path, seen, options));
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"notes.json"});
  }
}

}  // namespace
}  // namespace ostrel::store
