// The notes store on a FUSE data folder (sshfs, bindfs, cloud drives): a save that fails there
// loses nothing that was saved before, and no save goes through a hidden ".fuse_hidden" file.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "notes/corrections_store.h"
#include "notes/file_store.h"
#include "notes/fingerprint.h"
#include "notes_test_util.h"
#include "support/fault_folder.h"
#include "support/killed_instances.h"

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

// A FUSE folder of a kind a test asks for, and a book outside it.
struct FolderAndBook {
  explicit FolderAndBook(test_support::FaultFolder::Options options) : folder(options) {
    write_file(book, pattern(5000, 3));
  }
  test_support::FaultFolder folder;
  TempDir books;
  const fs::path book = books / "book.m4b";
};

// A FUSE folder for the test, and a book outside it; the test skips where none can be mounted.
class NotesOnFuse : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!folder_.mounted()) GTEST_SKIP() << folder_.why_not();
    write_file(book_, pattern(5000, 3));
  }
  test_support::FaultFolder folder_;
  TempDir books_;
  const fs::path book_ = books_ / "book.m4b";
};

TEST_F(NotesOnFuse, AnAddWhoseRenameFailsKeepsTheNotesFileAsItWas) {
  test_support::FaultFolder& folder = folder_;
  const fs::path& book = book_;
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

TEST_F(NotesOnFuse, NoChangeIsMadeWithoutItsLockButOnAFolderWithoutLocks) {
  test_support::FaultFolder& folder = folder_;
  const fs::path& book = book_;
  CorrectionsStore store(folder.path() / "corrections");
  ASSERT_TRUE(store.add_note(make_note("n1", book, 1)));
  const fs::path file = store.book_file(store.book_identity(book.string())->fingerprint);
  const std::string saved = read_file(file);

  // A network folder answers the lock file's open with an I/O error: another instance's save
  // could land meanwhile, so the change is refused.
  // An sftp folder answers "operation not permitted" for a failure it does not name.
  struct Case {
    const char* operation;
    int error;
    const char* text;
  };
  for (const Case& c : {Case{"create", EIO, "Input/output error (os error 5)"},
                        Case{"create", EPERM, "Operation not permitted (os error 1)"},
                        Case{"open", EIO, "Input/output error (os error 5)"}}) {
    const std::string_view operation = c.operation;
    SCOPED_TRACE(c.text);
    SCOPED_TRACE(operation);
    // A lock file left by a holder that died is opened, not made.
    if (operation == "open") {
      std::ofstream(folder.path() / "corrections" / ("." + file.filename().string() + ".ostrel-lock"));
    }
    folder.fail_next(operation, ".ostrel-lock", c.error);
    const Status added = store.add_note(make_note("n2", book, 2));
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), "Could not lock " + file.string() + ": " + c.text + ". Nothing was changed.");
    EXPECT_EQ(folder.faults_left(), "");
    EXPECT_EQ(ids(store.get_notes(book.string())), std::vector<std::string>{"n1"});
    EXPECT_EQ(read_file(file), saved);
  }
  ASSERT_TRUE(store.add_note(make_note("n2", book, 2)));
  EXPECT_EQ(saved_ids(file), (std::vector<std::string>{"n1", "n2"}));

  // "No such file" for a lock file in a folder that is there is tried again, with pauses, for
  // the wait and no longer; then the change is refused too.
  folder.fail_always("create", ".ostrel-lock", ENOENT);
  const std::size_t logged = folder.log().size();
  const DataFileLock lock(file, std::chrono::milliseconds(500));
  ASSERT_FALSE(lock.status());
  EXPECT_EQ(lock.status().error(),
            "Could not lock " + file.string() + ": No such file or directory (os error 2). Nothing was changed.");
  const std::vector<std::string> log = folder.log();
  const auto is_try = [](const std::string& l) { return l.starts_with("create ") && l.ends_with(".ostrel-lock"); };
  const auto tries = std::count_if(log.begin() + static_cast<std::ptrdiff_t>(logged), log.end(), is_try);
  // 1, 2, 4, 8 and 16 ms, then 20 ms at most: about 30 tries in half a second, however fast the folder.
  EXPECT_GE(tries, 2);
  EXPECT_LE(tries, 60);
  folder.clear_faults();
}

TEST(NotesOnFuseWithoutLocks, ChangesGoAheadAndTheFolderIsSaidOnce) {
  const FolderAndBook kind({.no_links = false, .no_locks = true});
  if (!kind.folder.mounted()) GTEST_SKIP() << kind.folder.why_not();
  const test_support::FaultFolder& folder = kind.folder;
  const fs::path& book = kind.book;
  const fs::path corrections = folder.path() / "corrections";
  CorrectionsStore store(corrections);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(store.add_note(make_note("n1", book, 1)));
  ASSERT_TRUE(store.add_note(make_note("n2", book, 2)));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "The data folder " + corrections.string() +
                " has no file locks (Operation not supported (os error 95)): changes there go ahead without them, and "
                "another instance of the program using it at the same moment may overwrite them.\n");
  EXPECT_EQ(saved_ids(store.book_file(store.book_identity(book.string())->fingerprint)),
            (std::vector<std::string>{"n1", "n2"}));
}

TEST_F(NotesOnFuse, ASaveWhoseOutcomeWasNotKnownIsToldSavedWhenItIsAndNeverMadeTwice) {
  test_support::FaultFolder& folder = folder_;
  const fs::path& book = book_;
  struct Case {
    const char* name;
    const char* folder;
    std::function<void()> fault;
    std::string why;  // the error the line names
  };
  const Case kCases[] = {
      {"the folder's flush after the rename fails", "flushed",
       [&] { folder.fail_next("fsyncdir", "/flushed", EIO); }, "Input/output error (os error 5)"},
      {"the rename is made but its reply is lost", "renamed",
       [&] { folder.lose_reply_next("rename", ".ostrel-save.", EIO); }, "Input/output error (os error 5)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path corrections = folder.path() / c.folder;
    CorrectionsStore store(corrections);
    ASSERT_TRUE(store.add_note(make_note("n0", book, 0)));
    const fs::path file = store.book_file(store.book_identity(book.string())->fingerprint);
    c.fault();
    ::testing::internal::CaptureStderr();
    const Status added = store.add_note(make_note("n1", book, 1));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Saved " + file.string() + ", but the system did not confirm it (" + c.why +
                  "): the change may not survive a power cut.\n");
    EXPECT_TRUE(added) << added.error();
    EXPECT_EQ(folder.faults_left(), "");
    ASSERT_TRUE(store.add_note(make_note("n2", book, 2)));
    EXPECT_EQ(saved_ids(file), (std::vector<std::string>{"n0", "n1", "n2"}));
    // A delete told so is done, and stays done.
    c.fault();
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(store.delete_note(book.string(), "n1"));
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(store.add_note(make_note("n3", book, 3)));
    EXPECT_EQ(saved_ids(file), (std::vector<std::string>{"n0", "n2", "n3"}));
    EXPECT_EQ(ids(CorrectionsStore(corrections).get_notes(book.string())), saved_ids(file));
  }
}

TEST_F(NotesOnFuse, AChangeMadeAgainOntoAFileThatHoldsItAlreadyIsNotMadeTwice) {
  // The save's outcome could not be read back either: it was told failed, and kept.
  test_support::FaultFolder& folder = folder_;
  const fs::path& book = book_;
  CorrectionsStore store(folder.path() / "corrections");
  ASSERT_TRUE(store.add_note(make_note("n0", book, 0)));
  ASSERT_TRUE(store.add_note(make_note("n1", book, 1)));
  const fs::path file = store.book_file(store.book_identity(book.string())->fingerprint);
  const std::string name = "/" + file.filename().string();
  struct Step {
    const char* name;
    std::function<Status()> change;
  };
  int next = 3;
  const Step kSteps[] = {
      {"an add", [&] { return store.add_note(make_note("n2", book, 2)); }},
      {"an edit",
       [&] { return store.update_note(book.string(), "n1", NoteUpdate{"p", "l", "edited", 1, "00:00:01"}); }},
      {"a delete", [&] { return store.delete_note(book.string(), "n0"); }},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.name);
    folder.lose_reply_next("rename", ".ostrel-save.", EIO);
    folder.fail_next("open", name, EIO);
    folder.fail_next("open", name, EIO);
    ASSERT_FALSE(step.change());
    EXPECT_EQ(folder.faults_left(), "");
    // The next change reads the file, which holds the change: it is not made again.
    ::testing::internal::CaptureStderr();
    const std::string id = "n" + std::to_string(next);
    ASSERT_TRUE(store.add_note(make_note(id, book, next++)));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  const std::vector<Note> notes = CorrectionsStore(folder.path() / "corrections").get_notes(book.string());
  EXPECT_EQ(ids(notes), (std::vector<std::string>{"n1", "n2", "n3", "n4", "n5"}));
  EXPECT_EQ(notes[0].text, "edited");
  EXPECT_EQ(ids(store.get_notes(book.string())), ids(notes));
}

TEST_F(NotesOnFuse, AShortReadGivesNoBookAMadeUpIdentityAndSetsNoNotesFileAside) {
  test_support::FaultFolder& folder = folder_;
  const fs::path corrections = folder.path() / "corrections";
  struct Case {
    const char* name;
    std::size_t size;
    int bytes;  // what the short read answers: nothing, as after a network folder's stall
  };
  const Case kCases[] = {
      {"a small book read whole", 5000, 0},
      {"a large book's first part", 3 * 1024 * 1024, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path book = folder.path() / (std::to_string(c.size) + "-" + std::to_string(c.bytes) + ".m4b");
    write_file(book, pattern(c.size, 5));
    Fingerprint expected;
    ASSERT_FALSE(compute_fingerprint(folder.backing() / book.filename(), expected));
    CorrectionsStore store(corrections);
    folder.short_read_next("/" + book.filename().string(), c.bytes);
    const Status added = store.add_note(make_note("n1", book, 1));
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), "The audiobook \"" + book.filename().string() +
                                 "\" couldn't be opened. (The file ended before its size was read)");
    EXPECT_EQ(folder.faults_left(), "");
    EXPECT_FALSE(fs::exists(corrections) && !fs::is_empty(corrections));
    // Nothing of it was kept: the next identification reads the book again, whole.
    ASSERT_TRUE(store.add_note(make_note("n1", book, 1)));
    EXPECT_EQ(store.book_identity(book.string())->fingerprint, expected.hex);
    EXPECT_EQ(entries(folder.backing() / "corrections"), std::vector<std::string>{expected.hex + ".json"});
    fs::remove_all(corrections);
  }

  // A notes file read short is not taken for a damaged one: it stays, and a change is refused.
  const fs::path book = folder.path() / "book.m4b";
  write_file(book, pattern(5000, 6));
  CorrectionsStore before(corrections);
  ASSERT_TRUE(before.add_note(make_note("n1", book, 1)));
  const fs::path file = before.book_file(before.book_identity(book.string())->fingerprint);
  CorrectionsStore store(corrections);
  folder.short_read_next("/" + file.filename().string(), 0);
  folder.short_read_next("/" + file.filename().string(), 0);
  ::testing::internal::CaptureStderr();
  const Status added = store.add_note(make_note("n2", book, 2));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Could not load " + file.string() + ": The file ended before its size was read. Left it in place.\n");
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(),
            "Could not read " + file.string() + ": The file ended before its size was read. Nothing was changed.");
  EXPECT_EQ(folder.faults_left(), "");
  ASSERT_TRUE(store.add_note(make_note("n2", book, 2)));
  EXPECT_EQ(saved_ids(file), (std::vector<std::string>{"n1", "n2"}));
  EXPECT_EQ(entries(folder.backing() / "corrections"), std::vector<std::string>{file.filename().string()});
}

TEST_F(NotesOnFuse, ANoteWhoseSaveMayHaveBeenMadeIsNotBroughtBackAfterAnotherInstanceDeletedIt) {
  test_support::FaultFolder& folder = folder_;
  const fs::path& book = book_;
  const fs::path corrections = folder.path() / "corrections";
  CorrectionsStore first(corrections);
  CorrectionsStore second(corrections);  // another instance
  ASSERT_TRUE(first.add_note(make_note("n0", book, 0)));
  const fs::path file = first.book_file(first.book_identity(book.string())->fingerprint);
  // The add's rename is made but answers an error, and the file cannot be read back: it is told
  // failed, and kept.
  folder.lose_reply_next("rename", ".ostrel-save.", EIO);
  folder.fail_next("open", "/" + file.filename().string(), EIO);
  folder.fail_next("open", "/" + file.filename().string(), EIO);
  ASSERT_FALSE(first.add_note(make_note("n1", book, 1)));
  EXPECT_EQ(folder.faults_left(), "");
  // The other instance sees the note and deletes it, and is told so.
  ASSERT_EQ(ids(second.get_notes(book.string())), (std::vector<std::string>{"n0", "n1"}));
  ASSERT_TRUE(second.delete_note(book.string(), "n1"));

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(first.add_note(make_note("n2", book, 2)));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Dropped a change of the note n1 in " + file.string() +
                " that could not be saved: another instance of the program has changed it since, and that change "
                "stands.\n");
  EXPECT_EQ(saved_ids(file), (std::vector<std::string>{"n0", "n2"}));
}

TEST_F(NotesOnFuse, AKeptNoteIsMadeAgainWhenTheFileReadAgainIsTheOneItWasMadeOver) {
  test_support::FaultFolder& folder = folder_;
  const fs::path& book = book_;
  CorrectionsStore store(folder.path() / "corrections");
  ASSERT_TRUE(store.add_note(make_note("n0", book, 0)));
  const fs::path file = store.book_file(store.book_identity(book.string())->fingerprint);
  const std::string name = "/" + file.filename().string();
  // The rename answers an error and is not made, and the file cannot be read back: the add is
  // told failed, and kept.
  folder.fail_next("rename", ".ostrel-save.", EIO);
  folder.fail_next("open", name, EIO);
  folder.fail_next("open", name, EIO);
  ASSERT_FALSE(store.add_note(make_note("n1", book, 1)));
  EXPECT_EQ(folder.faults_left(), "");
  // For a moment the file cannot be looked at: a read fails, and the next change reads it
  // again. No other save came between, so it is the file the kept add was made over.
  folder.fail_always("getattr", name, EIO);
  ::testing::internal::CaptureStderr();
  (void)store.get_notes(book.string());
  folder.clear_faults();
  ASSERT_TRUE(store.add_note(make_note("n2", book, 2)));
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.find("Dropped"), std::string::npos) << said;
  EXPECT_EQ(saved_ids(file), (std::vector<std::string>{"n0", "n1", "n2"}));
}

TEST_F(NotesOnFuse, AnAddToAFolderThatCannotBeMadeAgainFailsToSaveAndKeepsTheNote) {
  test_support::FaultFolder& folder = folder_;
  const fs::path& book = book_;
  const fs::path corrections = folder.path() / "corrections";
  CorrectionsStore store(corrections);
  const fs::path file = store.book_file(store.book_identity(book.string())->fingerprint);
  // The notes folder was removed, and its parent takes no new folder: no instance can save.
  fs::remove(folder.backing() / "corrections");
  folder.fail_always("mkdir", "/corrections", EACCES);
  const Status added = store.add_note(make_note("n1", book, 1));
  ASSERT_FALSE(added);
  EXPECT_TRUE(added.error().starts_with("Failed to save " + file.string() + ": ")) << added.error();
  EXPECT_EQ(ids(store.get_notes(book.string())), std::vector<std::string>{"n1"});
  folder.clear_faults();
  ASSERT_TRUE(store.add_note(make_note("n2", book, 2)));
  EXPECT_EQ(saved_ids(file), (std::vector<std::string>{"n1", "n2"}));
}

TEST_F(NotesOnFuse, ANotesFileThatCannotBeLookedAtIsNeverReplaced) {
  test_support::FaultFolder& folder = folder_;
  const fs::path& book = book_;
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

TEST(NotesOnFuseSetAside, ADamagedFileThatCannotBeMovedIsReportedAsItIsAndItsBytesAreKept) {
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

TEST(NotesOnFuseSetAside, ADamagedFileOnAFolderThatCannotMoveIsCopiedOnceAndThenReplaced) {
  const FolderAndBook kind({.no_links = true, .no_locks = false});
  if (!kind.folder.mounted()) GTEST_SKIP() << kind.folder.why_not();
  const test_support::FaultFolder& folder = kind.folder;
  const fs::path& book = kind.book;
  const fs::path corrections = folder.path() / "corrections";
  CorrectionsStore probe(corrections);
  const fs::path file = probe.book_file(probe.book_identity(book.string())->fingerprint);
  write_file(folder.backing() / "corrections" / file.filename(), "{oops");
  // Each start reads it again while it is still there: its bytes are kept once.
  for (int start = 0; start < 3; ++start) {
    CorrectionsStore store(corrections);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(store.get_notes(book.string()).empty());
    (void)::testing::internal::GetCapturedStderr();
  }
  CorrectionsStore store(corrections);
  ::testing::internal::CaptureStderr();
  const Status added = store.add_note(make_note("n1", book, 1));
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(saved_ids(file), std::vector<std::string>{"n1"});
  std::vector<std::string> backups;
  for (const std::string& name : entries(folder.backing() / "corrections")) {
    if (name.starts_with(file.filename().string() + ".corrupt-")) backups.push_back(name);
  }
  ASSERT_EQ(backups.size(), 1u) << ::testing::PrintToString(backups);
  EXPECT_EQ(read_file(folder.backing() / "corrections" / backups[0]), "{oops");
}

TEST_F(NotesOnFuse, EmptyLockFilesTheFolderKeptHiddenAreSwept) {
  test_support::FaultFolder& folder = folder_;
  const fs::path& book = book_;
  CorrectionsStore store(folder.path() / "corrections");
  ASSERT_TRUE(store.add_note(make_note("n1", book, 1)));
  const fs::path direct = folder.backing() / "corrections";
  // Lock files open when a connection dropped, which the folder kept; and another file of
  // that kind that holds something, which is not a lock file.
  write_file(direct / ".fuse_hidden0000000a00000001", "");
  write_file(direct / ".fuse_hidden0000000b00000002", "");
  write_file(direct / ".fuse_hidden0000000c00000003", "something");
  ASSERT_TRUE(store.add_note(make_note("n2", book, 2)));
  // (The change's own lock file may still be hidden for a moment, until the layer closes it.)
  const std::vector<std::string> left = entries(direct);
  EXPECT_EQ(std::count(left.begin(), left.end(), ".fuse_hidden0000000a00000001"), 0);
  EXPECT_EQ(std::count(left.begin(), left.end(), ".fuse_hidden0000000b00000002"), 0);
  EXPECT_EQ(std::count(left.begin(), left.end(), ".fuse_hidden0000000c00000003"), 1);
  const std::string file = store.book_file(store.book_identity(book.string())->fingerprint).filename().string();
  EXPECT_EQ(std::count(left.begin(), left.end(), file), 1);
}

// One instance of the program adding notes, which says each note's id once its add was
// acknowledged.
test_support::Instance start_instance(const fs::path& corrections, const fs::path& book, const std::string& prefix) {
  return test_support::start_instance([&](const test_support::Say& say) {
    CorrectionsStore store(corrections);
    for (int n = 0; n < 100000; ++n) {
      const std::string id = prefix + "-" + std::to_string(n);
      if (store.add_note(make_note(id, book, (n * 37) % 1000))) say(id);
    }
  });
}

TEST_F(NotesOnFuse, TwoInstancesKilledAtRandomLoseNoAcknowledgedNoteAndHideNoDataFile) {
  test_support::FaultFolder& folder = folder_;
  const fs::path& book = book_;
  const fs::path corrections = folder.path() / "corrections";
  std::set<std::string> acknowledged;
  constexpr int kKills = 30;
  test_support::kill_at_random(
      kKills, 4242, 3, [&](const std::string& name) { return start_instance(corrections, book, name); },
      [&](const std::string& id) { acknowledged.insert(id); });

  const std::vector<Note> notes = CorrectionsStore(corrections).get_notes(book.string());
  std::set<std::string> held;
  for (const Note& note : notes) EXPECT_TRUE(held.insert(note.id).second) << "twice: " << note.id;
  std::vector<std::string> lost;
  std::set_difference(acknowledged.begin(), acknowledged.end(), held.begin(), held.end(), std::back_inserter(lost));
  EXPECT_EQ(lost, std::vector<std::string>{}) << "of " << acknowledged.size() << " acknowledged";
  EXPECT_GT(acknowledged.size(), static_cast<std::size_t>(kKills));
  // No save holds the notes file open across its rename, nor reads it while another saves: the
  // layer never hides it. (A lock file, and a killed save's temporary file as it is swept, are
  // removed while open, and hidden for that moment.)
  std::size_t saves = 0;
  for (const std::string& line : folder.log()) saves += line.starts_with("rename ") && line.ends_with(".json") ? 1 : 0;
  for (const std::string& line : folder.hidden_files()) {
    EXPECT_EQ(line.find(".json /"), std::string::npos) << line << " in " << saves << " saves";
  }
}

// One instance of the program adding notes and deleting notes of either instance, saying what
// it does: "t ID" before it tries to delete ID, then "d ID" once the delete was acknowledged,
// "a ID" once an add was, and "r" for a change refused or failed.
test_support::Instance start_changing_instance(const fs::path& corrections, const fs::path& book,
                                               const std::string& prefix) {
  return test_support::start_instance([&](const test_support::Say& say) {
    CorrectionsStore store(corrections);
    std::mt19937 random(static_cast<unsigned>(::getpid()));
    for (int n = 0; n < 100000; ++n) {
      if (random() % 4 == 0) {
        const std::vector<Note> notes = store.get_notes(book.string());
        if (!notes.empty()) {
          const std::string id = notes[random() % notes.size()].id;
          say("t " + id);
          say(store.delete_note(book.string(), id) ? "d " + id : std::string("r"));
          continue;
        }
      }
      const std::string id = prefix + "-" + std::to_string(n);
      say(store.add_note(make_note(id, book, (n * 37) % 1000)) ? "a " + id : std::string("r"));
    }
  });
}

// Two instances on a folder whose lock opens, renames (failing, or made with their reply lost),
// folder flushes and reads fail at random, each killed at random: nothing acknowledged is lost,
// doubled or brought back. OSTREL_SOAK_KILLS sets the number of kills (a long run by hand).
TEST_F(NotesOnFuse, TwoInstancesOnAFailingFolderKilledAtRandomLoseDoubleAndResurrectNothing) {
  test_support::FaultFolder& folder = folder_;
  const fs::path& book = book_;
  const fs::path corrections = folder.path() / "corrections";
  folder.fail_as_a_flaky_network_folder("/corrections");

  std::set<std::string> added, deleted, tried;
  std::size_t refused = 0;
  const int kills = test_support::soak_kills(20);
  test_support::kill_at_random(
      kills, 4747, 4, [&](const std::string& name) { return start_changing_instance(corrections, book, name); },
      [&](const std::string& line) {
        if (line == "r") ++refused;
        if (line.starts_with("a ")) added.insert(line.substr(2));
        if (line.starts_with("d ")) deleted.insert(line.substr(2));
        if (line.starts_with("t ")) tried.insert(line.substr(2));
      });
  folder.clear_faults();

  const std::vector<Note> notes = CorrectionsStore(corrections).get_notes(book.string());
  std::set<std::string> held;
  std::vector<std::string> doubled, lost, resurrected;
  for (const Note& note : notes) {
    if (!held.insert(note.id).second) doubled.push_back(note.id);
  }
  for (const std::string& id : added) {
    if (!held.contains(id) && !tried.contains(id)) lost.push_back(id);
  }
  for (const std::string& id : deleted) {
    if (held.contains(id)) resurrected.push_back(id);
  }
  const std::string figures = std::to_string(kills) + " kills, " + std::to_string(added.size()) + " adds and " +
                              std::to_string(deleted.size()) + " deletes acknowledged, " + std::to_string(refused) +
                              " changes refused or failed, " + std::to_string(notes.size()) + " notes held";
  EXPECT_EQ(doubled, std::vector<std::string>{}) << figures;
  EXPECT_EQ(lost, std::vector<std::string>{}) << figures;
  EXPECT_EQ(resurrected, std::vector<std::string>{}) << figures;
  EXPECT_GT(added.size(), static_cast<std::size_t>(kills));
  EXPECT_GT(refused, 0u) << figures;  // the folder did fail
  std::cout << figures << "\n";
}

}  // namespace
}  // namespace ostrel::notes
