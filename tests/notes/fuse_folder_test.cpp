// The notes store on a FUSE data folder (sshfs, bindfs, cloud drives): a save that fails there
// loses nothing that was saved before, and no save goes through a hidden ".fuse_hidden" file.

#include <cerrno>

#include "notes/corrections_store.h"
#include "notes/file_store.h"
#include "notes_test_util.h"
#include "support/fault_folder.h"

namespace ostrel::notes {
namespace {

namespace fs = std::filesystem;
using namespace ostrel::notes::testing;

// A data file's lock file is removed while still held, so that whoever opened it meanwhile
// finds it gone; the layer hides it for that moment. It holds nothing.
constexpr std::string_view kLockFileEnd = ".ostrel-lock";

// The ids of the notes in `file`; none when it cannot be loaded.
std::vector<std::string> saved_ids(const fs::path& file) {
  const std::optional<CorrectionsFile> saved = load_json_or_backup<CorrectionsFile>(file);
  return saved ? ids(saved->notes) : std::vector<std::string>{};
}

Note make_note(std::string id, const fs::path& book, double timestamp) {
  return {std::move(id), book.string(), "", "", timestamp, "00:00:00", "t", 1};
}

TEST(NotesOnFuse, AnAddWhoseRenameFailsKeepsTheNotesFileAsItWas) {
  test_support::FaultFolder folder;
  if (!folder.mounted()) GTEST_SKIP() << folder.why_not();
  TempDir books;
  const fs::path book = books / "book.m4b";
  write_file(book, pattern(5000, 3));
  CorrectionsStore store(folder.path() / "corrections");
  ASSERT_TRUE(store.add_note(make_note("n1", book, 1)));
  const fs::path file = store.book_file(store.book_identity(book.string())->fingerprint);

  // A lost connection: the rename of the second add's temporary file fails once.
  folder.fail_next("rename", ".ostrel-save.", EIO);
  const Status added = store.add_note(make_note("n2", book, 2));
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "Failed to save " + file.string() + ": Input/output error (os error 5)");
  EXPECT_EQ(saved_ids(file), std::vector<std::string>{"n1"});
  EXPECT_EQ(entries(folder.backing() / "corrections"), std::vector<std::string>{file.filename().string()});

  ASSERT_TRUE(store.add_note(make_note("n3", book, 3)));  // the next save carries the kept note
  EXPECT_EQ(saved_ids(file), (std::vector<std::string>{"n1", "n2", "n3"}));
  EXPECT_EQ(folder.hidden_files(kLockFileEnd), std::vector<std::string>{});
}

TEST(NotesOnFuse, ANotesFileThatCannotBeLookedAtIsNeverReplaced) {
  test_support::FaultFolder folder;
  if (!folder.mounted()) GTEST_SKIP() << folder.why_not();
  TempDir books;
  const fs::path book = books / "book.m4b";
  write_file(book, pattern(5000, 4));
  const fs::path corrections = folder.path() / "corrections";
  CorrectionsStore before(corrections);  // what an earlier run saved
  ASSERT_TRUE(before.add_note(make_note("a", book, 1)));
  ASSERT_TRUE(before.add_note(make_note("b", book, 2)));
  const fs::path file = before.book_file(before.book_identity(book.string())->fingerprint);
  const std::string saved = read_file(folder.backing() / "corrections" / file.filename());

  // A network mount that answers EIO when the notes file is looked at.
  folder.fail_always("getattr", "/" + file.filename().string(), EIO);
  CorrectionsStore store(corrections);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(store.get_notes(book.string()).empty());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Could not load " + file.string() + ": Input/output error (os error 5). Left it in place.\n");
  ::testing::internal::CaptureStderr();
  const Status added = store.add_note(make_note("c", book, 3));
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "Could not read " + file.string() + ": Input/output error (os error 5). Nothing was changed.");
  folder.clear_faults();
  EXPECT_EQ(read_file(folder.backing() / "corrections" / file.filename()), saved);

  ASSERT_TRUE(store.add_note(make_note("c", book, 3)));
  EXPECT_EQ(saved_ids(file), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(NotesOnFuse, ADamagedFileThatCannotBeMovedIsReportedAsItIsAndItsBytesAreKept) {
  struct Case {
    const char* name;
    bool no_links;    // no renames that refuse to replace, no hard links (sftp without extensions)
    bool read_only;   // every rename and link fails with EROFS
    const char* did;  // what the line says was done
    bool saves;       // the next save replaces the damaged file, its bytes kept
  };
  const Case kCases[] = {
      {"a folder without no-replace renames or hard links: copied", true, false, "Copied it to", true},
      {"a read-only mount: nothing moved", false, true, "Could not move it to", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test_support::FaultFolder folder(test_support::FaultFolder::Options{.no_links = c.no_links});
    if (!folder.mounted()) GTEST_SKIP() << folder.why_not();
    write_file(folder.backing() / "notes.json", "{oops");
    if (c.read_only) {
      folder.fail_always("rename", "/notes.json", EROFS);
      folder.fail_always("link", "/notes.json", EROFS);
    }
    const fs::path path = folder.path() / "notes.json";
    ::testing::internal::CaptureStderr();
    SeenFile seen;
    const auto loaded = load_json_checked<CorrectionsFile>(path, seen, LoadOptions{.seams = set_aside_in_one_second()});
    const std::string line = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->has_value());
    const std::string backup = path.string() + ".corrupt-" + std::to_string(kSetAsideSecond);
    const std::string start = "Could not load " + path.string() + ": key must be a string at line 1 column 2. ";
    if (c.read_only) {
      EXPECT_EQ(line, start + "Could not move it to " + backup +
                          ": Read-only file system (os error 30). Left it in place and starting fresh.\n");
    } else {
      EXPECT_EQ(line, start + "Copied it to " + backup + " and starting fresh.\n");
      EXPECT_EQ(read_file(backup), "{oops");
    }
    const Status saved = save_json_atomic(path, CorrectionsFile{});
    EXPECT_EQ(saved.ok(), c.saves) << (saved ? "" : saved.error());
    EXPECT_EQ(read_file(path), c.saves ? json::to_pretty(CorrectionsFile{}) : "{oops");
    if (c.saves) {
      EXPECT_EQ(read_file(backup), "{oops");
    }
  }
}

}  // namespace
}  // namespace ostrel::notes
