/*
 * Tests CorrectionsStore against real files. Each book has one notes file named by its content
 * fingerprint, its notes are sorted by timestamp with equal times in order of arrival, and every
 * operation has a fixed error text. Several tests run two stores on one folder, as two program
 * instances would. They check that each change is applied to what the file holds at that moment,
 * and that changes whose save failed are kept for the run and saved with the next change. They
 * also check that such a kept change never overwrites the other instance's later one.
 * CorrectionsStoreProbe reaches the store's private lock wait, load hooks and caches, so tests can
 * force read failures, a stalled set-aside, zero waits and poisoned locks.
 */
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

#include "notes/corrections_store.h"
#include "notes/file_store.h"
#include "notes/fingerprint.h"
#include "notes_test_util.h"

namespace ostrel::notes {

// Poisons a lock the one way it happens in the program: a writer leaves by an exception.
struct CorrectionsStoreProbe {
  // Sets how long a change waits for the file lock. Zero makes a held lock refuse at once, so the
  // test does not depend on timing.
  static void set_lock_wait(CorrectionsStore& store, std::chrono::milliseconds wait) { store.lock_wait_ = wait; }
  // Replaces the hooks the store calls while loading a file, so a test can fail opens or control
  // when a damaged file is set aside.
  static void set_load_seams(CorrectionsStore& store, detail::LoadSeams seams) { store.load_seams_ = std::move(seams); }
  // Afterwards every change answers the poisoned-lock text, and reads answer no notes.
  static void poison_notes(CorrectionsStore& store) { fail_inside(store.notes_cache_); }
  // Afterwards book_identity reads the book afresh instead of using the cache.
  static void poison_identities(CorrectionsStore& store) { fail_inside(store.identity_cache_); }

 private:
  // Takes the write side of a lock and throws while holding it, so the guard is released by
  // unwinding, which is how the lock gets poisoned. The exception is caught so the test continues.
  template <class Lock>
  static void fail_inside(Lock& lock) {
    try {
      auto guard = lock.write();
      throw std::runtime_error("task failed");
    } catch (const std::runtime_error&) {
    }
  }
};

namespace {

namespace fs = std::filesystem;
using namespace ostrel::notes::testing;

// Each test gets a fresh temp folder holding a 10000-byte book and a byte-identical copy under
// another name. The corrections folder is left for the first store to create.
class NotesStore : public ::testing::Test {
 protected:
  NotesStore() {
    write_file(book_, pattern(10000, 9));
    fs::copy_file(book_, copy_);
  }

  // An empty path means the fixture's book. created_at is always 1, and page and line are always
  // empty.
  Note make_note(std::string id, double timestamp, std::string text = "t", std::string path = {}) const {
    return {std::move(id), path.empty() ? book_.string() : path, "", "", timestamp, "00:00:00", std::move(text), 1};
  }
  // Finds the book's notes file from its fingerprint. The book must still exist for book_identity
  // to have a value.
  fs::path notes_file(CorrectionsStore& store) const {
    return store.book_file(store.book_identity(book_.string())->fingerprint);
  }

  TempDir dir_;
  fs::path book_ = dir_ / "book.m4b";
  fs::path copy_ = dir_ / "copy of book.m4b";
  fs::path folder_ = dir_ / "data" / "corrections";
};

// Constructing a store creates its folder. Reading a book without notes, or a book that does not
// exist, gives an empty list and writes no file.
TEST_F(NotesStore, NewBookHasNoNotesAndNoFile) {
  CorrectionsStore store(folder_);
  EXPECT_TRUE(fs::is_directory(folder_));
  EXPECT_TRUE(store.get_notes(book_.string()).empty());
  EXPECT_TRUE(entries(folder_).empty());
  EXPECT_TRUE(store.get_notes((dir_ / "missing.mp3").string()).empty());
}

TEST_F(NotesStore, AddWritesTheBooksFileSortedAndKeepsRepeatedIds) {
  CorrectionsStore store(folder_);
  ASSERT_TRUE(store.add_note(make_note("a", 10)));
  ASSERT_TRUE(store.add_note(make_note("b", 10)));
  ASSERT_TRUE(store.add_note(make_note("c", 2)));
  ASSERT_TRUE(store.add_note(make_note("a", 20)));
  ASSERT_TRUE(store.add_note(make_note("d", 10)));  // after the notes of its time
  // The order is by timestamp, with equal times kept in the order added: c at 2, then a, b and d
  // at 10, then the second a at 20. A repeated id is kept as a separate note.
  EXPECT_EQ(ids(store.get_notes(book_.string())), (std::vector<std::string>{"c", "a", "b", "d", "a"}));

  const std::string fingerprint = store.book_identity(book_.string())->fingerprint;
  // One file per book, named <fingerprint>.json, with no lock or temp file left beside it.
  EXPECT_EQ(entries(folder_), std::vector<std::string>{fingerprint + ".json"});
  const auto on_disk = load_json_or_backup<CorrectionsFile>(store.book_file(fingerprint));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->format, "ostrel-corrections");
  EXPECT_EQ(on_disk->version, 1u);
  // The stored identity records the file name, the size of 10000 bytes and the last path used.
  EXPECT_EQ(on_disk->book, (BookIdentity{fingerprint, "book.m4b", 10000, book_.string()}));
  EXPECT_EQ(ids(on_disk->notes), (std::vector<std::string>{"c", "a", "b", "d", "a"}));
}

TEST_F(NotesStore, AddForAMissingBookAnswersTheIdentityText) {
  CorrectionsStore store(folder_);
  // An add for a missing book answers the identity text and creates no file.
  const Status added = store.add_note(make_note("a", 1, "t", (dir_ / "gone.mp3").string()));
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "The audiobook \"gone.mp3\" couldn't be found. It may have been moved, renamed or deleted.");
  EXPECT_TRUE(entries(folder_).empty());
}

TEST_F(NotesStore, NotesPersistAcrossTwoStores) {
  {
    CorrectionsStore first(folder_);
    ASSERT_TRUE(first.add_note(make_note("a", 5, "first")));
    ASSERT_TRUE(first.add_note(make_note("b", 1, "second")));
  }
  CorrectionsStore second(folder_);
  // A new store on the same folder finds the notes through the copy, which has the same
  // fingerprint. The notes it answers name the path they were asked through.
  const std::vector<Note> notes = second.get_notes(copy_.string());  // the same recording elsewhere
  ASSERT_EQ(ids(notes), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(notes[0].text, "second");
  EXPECT_EQ(notes[0].track_path, copy_.string());
  EXPECT_EQ(notes[1].track_path, copy_.string());
}

TEST_F(NotesStore, TwoInstancesOnOneFolderApplyEachChangeToWhatTheFileHolds) {
  // Two instances of the program, each with its own store on one data folder, both holding the
  // book before the other changes it.
  CorrectionsStore first(folder_);
  CorrectionsStore second(folder_);
  const std::string path = book_.string();
  ASSERT_TRUE(first.get_notes(path).empty());
  ASSERT_TRUE(second.get_notes(path).empty());
  const fs::path incoming = dir_ / "incoming.json";
  ASSERT_TRUE(save_json_atomic(incoming, CorrectionsFile{"ostrel-corrections", 1, {"f", "book.m4b", 1, ""},
                                                         {make_note("x", 7), make_note("b", 2)}}));

  struct Step {
    const char* name;
    std::function<bool()> change;
    std::vector<std::string> ids;  // what both show afterwards, and the file holds
  };
  // Neither store sees the other's memory, so each change must start from the file. After its add,
  // second shows b at 1 before first's a at 5. The update moves b to 9, past a.
  const Step steps[] = {
      {"the first adds", [&] { return bool(first.add_note(make_note("a", 5))); }, {"a"}},
      {"the second adds", [&] { return bool(second.add_note(make_note("b", 1))); }, {"b", "a"}},
      {"the first updates the second's note",
       [&] { return bool(first.update_note(path, "b", NoteUpdate{"p", "l", "moved", 9, "00:00:09"})); }, {"a", "b"}},
      {"the second deletes the first's note", [&] { return bool(second.delete_note(path, "a")); }, {"b"}},
      {"the first imports what the second's list lacks",
       [&] {
         // The incoming file holds x at 7 and b at 2. Only x is new, and b is skipped because its
         // id is already in the book's file.
         const Result<ImportResult> imported = first.import(path, incoming.string());
         return imported && imported->added == 1 && imported->skipped == 1;
       },
       {"x", "b"}},
      {"the second adds again", [&] { return bool(second.add_note(make_note("c", 8))); }, {"x", "c", "b"}},
  };
  // After each step the file and both stores' views must agree.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(step.change());
    const auto on_disk = load_json_or_backup<CorrectionsFile>(notes_file(first));
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(ids(on_disk->notes), step.ids);
    EXPECT_EQ(ids(first.get_notes(path)), step.ids);
    EXPECT_EQ(ids(second.get_notes(path)), step.ids);
  }
  // The lock file goes with its lock.
  EXPECT_EQ(entries(folder_), std::vector<std::string>{notes_file(first).filename().string()});
}

TEST_F(NotesStore, UpdateMovesTheNoteAndKeepsItsPlaceAmongEquals) {
  CorrectionsStore store(folder_);
  // Times: a at 1, b at 2, c and d at 3.
  for (const auto& [id, t] : std::vector<std::pair<std::string, double>>{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 3}}) {
    ASSERT_TRUE(store.add_note(make_note(id, t)));
  }
  // Moved later to the time of the notes after it: it stays before them.
  ASSERT_TRUE(store.update_note(book_.string(), "a", NoteUpdate{"p", "l", "new", 3, "00:00:03"}));
  EXPECT_EQ(ids(store.get_notes(book_.string())), (std::vector<std::string>{"b", "a", "c", "d"}));
  // Moved earlier to the time of a note before it: it stays after it.
  ASSERT_TRUE(store.update_note(book_.string(), "d", NoteUpdate{"", "", "x", 2, "00:00:02"}));
  const std::vector<Note> notes = store.get_notes(book_.string());
  EXPECT_EQ(ids(notes), (std::vector<std::string>{"b", "d", "a", "c"}));
  // notes[2] is a. It took page and text from the NoteUpdate and kept its created_at of 1.
  EXPECT_EQ(notes[2].page, "p");
  EXPECT_EQ(notes[2].text, "new");
  EXPECT_EQ(notes[2].created_at, 1u);
}

TEST_F(NotesStore, UpdateChangesOnlyTheFirstOfARepeatedId) {
  CorrectionsStore store(folder_);
  ASSERT_TRUE(store.add_note(make_note("a", 1, "one")));
  ASSERT_TRUE(store.add_note(make_note("a", 2, "two")));
  // Only the first note with id a, the one at time 1, changes. The one at 2 keeps its text.
  ASSERT_TRUE(store.update_note(book_.string(), "a", NoteUpdate{"", "", "changed", 1, "00:00:01"}));
  const auto notes = store.get_notes(book_.string());
  EXPECT_EQ(notes[0].text, "changed");
  EXPECT_EQ(notes[1].text, "two");
}

TEST_F(NotesStore, MissingIdUpdatesAndDeletesWriteNothing) {
  CorrectionsStore store(folder_);
  ASSERT_TRUE(store.add_note(make_note("a", 1)));
  const fs::path file = notes_file(store);
  write_file(file, read_file(file) + "\n");  // marks the file so a rewrite would show

  // Ids match exactly, so "A" does not find "a".
  const Status updated = store.update_note(book_.string(), "A", NoteUpdate{"", "", "x", 1, "f"});
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error(), "Note not found");
  // Deleting an absent id succeeds, unlike an update. Neither rewrites the file, which the kept
  // trailing newline shows.
  EXPECT_TRUE(store.delete_note(book_.string(), "zzz"));
  EXPECT_EQ(read_file(file).back(), '\n');
}

TEST_F(NotesStore, DeleteRemovesEveryNoteWithTheId) {
  CorrectionsStore store(folder_);
  ASSERT_TRUE(store.add_note(make_note("a", 1)));
  ASSERT_TRUE(store.add_note(make_note("b", 2)));
  ASSERT_TRUE(store.add_note(make_note("a", 3)));
  ASSERT_TRUE(store.delete_note(book_.string(), "a"));
  EXPECT_EQ(ids(store.get_notes(book_.string())), std::vector<std::string>{"b"});
  // Both notes with id a are gone from memory and from the file.
  EXPECT_EQ(ids(load_json_or_backup<CorrectionsFile>(notes_file(store))->notes), std::vector<std::string>{"b"});
}

TEST_F(NotesStore, OperationsOnAMovedBookAnswerTheIdentityText) {
  CorrectionsStore store(folder_);
  ASSERT_TRUE(store.add_note(make_note("a", 1)));
  // After the move the old path identifies no book, so changes through it fail with the old file
  // name in the text. The notes are still reached through the new path because the content is
  // unchanged.
  fs::rename(book_, dir_ / "moved.m4b");
  const std::string text =
      "The audiobook \"book.m4b\" couldn't be found. It may have been moved, renamed or deleted.";
  EXPECT_EQ(store.update_note(book_.string(), "a", NoteUpdate{"", "", "x", 1, "f"}).error(), text);
  EXPECT_EQ(store.delete_note(book_.string(), "a").error(), text);
  EXPECT_EQ(ids(store.get_notes((dir_ / "moved.m4b").string())), std::vector<std::string>{"a"});
}

TEST_F(NotesStore, TwoPathsShareOneRecordAndTheLastChangeNamesItsPath) {
  CorrectionsStore store(folder_);
  ASSERT_TRUE(store.add_note(make_note("a", 1)));
  // The copy's path adds to the same record. The last change's path becomes last_known_path and
  // file_name, and every note in the file is rewritten with it.
  ASSERT_TRUE(store.add_note(make_note("b", 2, "t", copy_.string())));
  const auto notes = store.get_notes(copy_.string());
  ASSERT_EQ(ids(notes), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(notes[0].track_path, copy_.string());
  const auto on_disk = load_json_or_backup<CorrectionsFile>(notes_file(store));
  EXPECT_EQ(on_disk->book.last_known_path, copy_.string());
  EXPECT_EQ(on_disk->book.file_name, "copy of book.m4b");
  EXPECT_EQ(on_disk->notes[0].track_path, copy_.string());
}

TEST_F(NotesStore, HandEditedFileIsUsedAsItIsUntilTheNextChange) {
  std::string fingerprint;
  {
    CorrectionsStore probe(folder_);
    fingerprint = probe.book_identity(book_.string())->fingerprint;
  }
  // A file saved by hand with another format, another version, an old identity and unsorted notes.
  const CorrectionsFile edited{"hand-made", 7, {fingerprint, "old.mp3", 1, "/old"},
                               {make_note("late", 9), make_note("early", 1)}};
  ASSERT_TRUE(save_json_atomic(folder_ / (fingerprint + ".json"), edited));

  CorrectionsStore store(folder_);
  // Loaded as written, with no sorting or format check on read.
  EXPECT_EQ(ids(store.get_notes(book_.string())), (std::vector<std::string>{"late", "early"}));
  // The add sorts the whole list and refreshes the book identity, but keeps the file's format and
  // version.
  ASSERT_TRUE(store.add_note(make_note("mid", 5)));
  const auto on_disk = load_json_or_backup<CorrectionsFile>(folder_ / (fingerprint + ".json"));
  EXPECT_EQ(on_disk->format, "hand-made");
  EXPECT_EQ(on_disk->version, 7u);
  EXPECT_EQ(on_disk->book.file_name, "book.m4b");
  EXPECT_EQ(ids(on_disk->notes), (std::vector<std::string>{"early", "mid", "late"}));
}

TEST_F(NotesStore, BrokenNotesFileIsSetAsideAndTheFirstAddStartsFresh) {
  std::string fingerprint;
  {
    CorrectionsStore probe(folder_);
    fingerprint = probe.book_identity(book_.string())->fingerprint;
  }
  write_file(folder_ / (fingerprint + ".json"), "{not json");
  CorrectionsStore store(folder_);
  ::testing::internal::CaptureStderr();
  // The read logs Could not load with the file's path, moves the file aside under the name
  // <fingerprint>.json.corrupt- plus a suffix, and answers no notes.
  EXPECT_TRUE(store.get_notes(book_.string()).empty());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Could not load " + (folder_ / (fingerprint + ".json")).string() + ": "), std::string::npos);
  ASSERT_EQ(entries(folder_).size(), 1u);
  // rfind at position 0 checks that the one remaining entry starts with the backup prefix.
  EXPECT_EQ(entries(folder_)[0].rfind(fingerprint + ".json.corrupt-", 0), 0u);

  // The first add writes a new file holding only the new note.
  ASSERT_TRUE(store.add_note(make_note("new", 1)));
  EXPECT_EQ(ids(load_json_or_backup<CorrectionsFile>(folder_ / (fingerprint + ".json"))->notes),
            std::vector<std::string>{"new"});
}

TEST_F(NotesStore, FailedSaveKeepsTheNoteForTheRun) {
  CorrectionsStore store(folder_);
  ASSERT_TRUE(store.add_note(make_note("a", 1)));
  const fs::path file = notes_file(store);
  // From here the corrections folder is a plain file, so saves fail with Not a directory.
  BlockedFolder blocked(folder_);
  const Status added = store.add_note(make_note("b", 2));
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "Failed to save " + file.string() + ": Not a directory (os error 20)");
  // No notes file can be where a file stands in for the folder: the run shows what it kept.
  EXPECT_EQ(ids(store.get_notes(book_.string())), std::vector<std::string>{"b"});
  blocked.unblock();
  // The file still holds only what was saved before the block.
  EXPECT_EQ(ids(load_json_or_backup<CorrectionsFile>(file)->notes), std::vector<std::string>{"a"});
  ASSERT_TRUE(store.add_note(make_note("c", 3)));  // the next save carries the kept note
  EXPECT_EQ(ids(load_json_or_backup<CorrectionsFile>(file)->notes), (std::vector<std::string>{"a", "b", "c"}));
}

// After a failed save, even an operation that changes nothing must save the pending notes and
// answer that save's result.
TEST_F(NotesStore, AfterAFailedSaveAnOperationThatChangesNothingSavesAgain) {
  struct Case {
    const char* name;
    std::function<Status(CorrectionsStore&)> operation;
    const char* answer_once_saved;  // "" for success
  };
  const std::string book = book_.string();
  // An unknown-id delete succeeds, while an unknown-id update answers Note not found, but only
  // once the pending save is done.
  const Case kCases[] = {
      {"delete of an unknown id", [&](CorrectionsStore& s) { return s.delete_note(book, "zzz"); }, ""},
      {"update of an unknown id",
       [&](CorrectionsStore& s) { return s.update_note(book, "zzz", NoteUpdate{"", "", "x", 1, "f"}); },
       "Note not found"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder and a new store.
    fs::remove_all(folder_);
    CorrectionsStore store(folder_);
    ASSERT_TRUE(store.add_note(make_note("a", 1)));
    const fs::path file = notes_file(store);
    BlockedFolder blocked(folder_);
    ASSERT_FALSE(store.add_note(make_note("b", 2)));
    // Still blocked: the operation tries the save again and answers its failure.
    EXPECT_EQ(c.operation(store).error(), "Failed to save " + file.string() + ": Not a directory (os error 20)");

    blocked.unblock();
    const Status again = c.operation(store);
    // An empty string stands for success, so one comparison covers both cases.
    EXPECT_EQ(again ? std::string() : again.error(), c.answer_once_saved);
    // The pending note b reached the file.
    EXPECT_EQ(ids(load_json_or_backup<CorrectionsFile>(file)->notes), (std::vector<std::string>{"a", "b"}));
    // Saved now: the next such operation writes nothing.
    write_file(file, read_file(file) + "\n");
    (void)c.operation(store);
    // With nothing pending, the trailing newline survives, so the file was not rewritten.
    EXPECT_EQ(read_file(file).back(), '\n');
  }
}

TEST_F(NotesStore, ChangesWhoseSaveFailedAreMadeAgainOntoWhatAnotherInstanceSaved) {
  CorrectionsStore first(folder_);
  CorrectionsStore second(folder_);  // another instance
  const std::string path = book_.string();
  ASSERT_TRUE(first.add_note(make_note("a", 1)));
  ASSERT_TRUE(first.add_note(make_note("b", 2)));
  const fs::path file = notes_file(first);
  EXPECT_EQ(ids(second.get_notes(path)), (std::vector<std::string>{"a", "b"}));

  // For a moment a folder stands at the notes file's path: the first instance's add, edit and
  // delete are not saved, and it still shows them.
  const fs::path aside = file.string() + ".aside";
  // A folder at the file's path makes every write by first fail, while the file's content is kept
  // aside.
  fs::rename(file, aside);
  fs::create_directories(file / "blocker");
  ASSERT_FALSE(first.add_note(make_note("n1", 3)));
  ASSERT_FALSE(first.update_note(path, "a", NoteUpdate{"p", "l", "edited", 5, "00:00:05"}));
  // All three fail to save but remain in first's view.
  ASSERT_FALSE(first.delete_note(path, "b"));
  fs::remove_all(file);
  fs::rename(aside, file);

  // second's save goes onto the file as it was before the block, which holds a and b.
  ASSERT_TRUE(second.add_note(make_note("n2", 4)));
  // Reading the other instance's save keeps them, and the next change saves them with its own.
  EXPECT_EQ(ids(first.get_notes(path)), (std::vector<std::string>{"n1", "n2", "a"}));
  ASSERT_TRUE(first.add_note(make_note("n3", 6)));
  const std::vector<Note> saved = load_json_or_backup<CorrectionsFile>(file)->notes;
  // By time: n1 at 3, n2 at 4, the edited a at 5, then n3 at 6. b stays deleted, and a carries the
  // text from first's unsaved update.
  EXPECT_EQ(ids(saved), (std::vector<std::string>{"n1", "n2", "a", "n3"}));
  EXPECT_EQ(saved[2].text, "edited");
  // A fresh store reading the file sees the same list.
  EXPECT_EQ(ids(CorrectionsStore(folder_).get_notes(path)), ids(saved));
}

// When second changes note n after first's change to n failed to save, second's change stands and
// first logs that it dropped its own.
TEST_F(NotesStore, AChangeWhoseSaveFailedNeverOverwritesAnotherInstancesLaterChange) {
  const std::string path = book_.string();
  const NoteUpdate mine{"p", "l", "first's edit", 1, "00:00:01"};
  const NoteUpdate theirs{"p", "l", "second's later edit", 1, "00:00:01"};
  struct Case {
    const char* name;
    std::function<Status(CorrectionsStore&)> failed;  // the first instance's change, not saved
  };
  const Case kCases[] = {
      {"both edit the note", [&](CorrectionsStore& s) { return s.update_note(path, "n", mine); }},
      {"the first deletes it", [&](CorrectionsStore& s) { return s.delete_note(path, "n"); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_);
    CorrectionsStore first(folder_);
    CorrectionsStore second(folder_);  // another instance
    ASSERT_TRUE(first.add_note(make_note("n", 1, "as added")));
    ASSERT_EQ(ids(second.get_notes(path)), std::vector<std::string>{"n"});
    const fs::path file = notes_file(first);
    // For a moment a folder stands at the notes file's path: the first instance's change fails.
    fs::rename(file, file.string() + ".aside");
    fs::create_directories(file / "blocker");
    ASSERT_FALSE(c.failed(first));
    fs::remove_all(file);
    fs::rename(file.string() + ".aside", file);

    // second's update is saved after first's failed change, so it is the later change.
    ASSERT_TRUE(second.update_note(path, "n", theirs));
    ::testing::internal::CaptureStderr();
    // Over these two adds the dropped change is logged once, not once per save.
    ASSERT_TRUE(first.add_note(make_note("x", 2)));
    ASSERT_TRUE(first.add_note(make_note("y", 3)));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Dropped a change of the note n in " + file.string() +
                  " that could not be saved: another instance of the program has changed it since, and that change "
                  "stands.\n");
    const std::vector<Note> saved = load_json_or_backup<CorrectionsFile>(file)->notes;
    ASSERT_EQ(ids(saved), (std::vector<std::string>{"n", "x", "y"}));
    // The note has second's text whether first had edited it or deleted it.
    EXPECT_EQ(saved[0].text, "second's later edit");
    EXPECT_EQ(ids(first.get_notes(path)), ids(saved));
  }
}

TEST_F(NotesStore, DamagedFileThatCouldNotBeSetAsideIsKeptUntilItCanBe) {
  std::string fingerprint;
  {
    CorrectionsStore probe(folder_);
    fingerprint = probe.book_identity(book_.string())->fingerprint;
  }
  const fs::path file = folder_ / (fingerprint + ".json");
  write_file(file, "{not json");
  // With the paths from block_backup_names in place, setting the damaged file aside fails, as the
  // File exists error of the add below shows.
  const std::vector<fs::path> blockers = block_backup_names(file);
  CorrectionsStore store(folder_);
  // Installs the load hooks from set_aside_in_one_second before the first read.
  CorrectionsStoreProbe::set_load_seams(store, set_aside_in_one_second());
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(store.get_notes(book_.string()).empty());
  (void)::testing::internal::GetCapturedStderr();

  // While the damaged file cannot be moved aside, the add is refused and the damaged bytes stay in
  // place.
  const Status added = store.add_note(make_note("a", 1));
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "Failed to save " + file.string() + ": File exists (os error 17)");
  EXPECT_EQ(read_file(file), "{not json");

  for (const fs::path& b : blockers) fs::remove(b);
  // With the blocking paths gone, the next add sets the file aside and saves a, kept from the
  // refused add, together with b.
  ASSERT_TRUE(store.add_note(make_note("b", 2)));
  EXPECT_EQ(ids(load_json_or_backup<CorrectionsFile>(file)->notes), (std::vector<std::string>{"a", "b"}));
  std::vector<std::string> backups;
  for (const std::string& name : entries(folder_)) {
    if (name.starts_with(fingerprint + ".json.corrupt-")) backups.push_back(name);
  }
  // Exactly one backup exists, and it holds the original damaged bytes.
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(read_file(folder_ / backups[0]), "{not json");
}

TEST_F(NotesStore, EveryChangeWritesTheTextTheWriterMakesForTheRecord) {
  // An add puts the new note's text into the text last made; every other change makes it anew.
  CorrectionsStore store(folder_);
  const std::string path = book_.string();
  const fs::path incoming = dir_ / "incoming.json";
  std::vector<Note> many;
  // 2500 notes at times 100 to 2599, imported in one step later.
  for (int i = 0; i < 2500; ++i) many.push_back(make_note("m" + std::to_string(i), 100 + i));
  ASSERT_TRUE(save_json_atomic(incoming, CorrectionsFile{"ostrel-corrections", 1, {"f", "x", 1, ""}, many}));
  struct Step {
    const char* name;
    std::function<bool()> change;
  };
  // The steps insert at the front, at the back, in between and among equals, add escaped text,
  // update, delete, use a second path and import many, and then add into the large list.
  const Step steps[] = {
      {"the first note", [&] { return bool(store.add_note(make_note("a", 5))); }},
      {"before all", [&] { return bool(store.add_note(make_note("b", 1))); }},
      {"after all", [&] { return bool(store.add_note(make_note("c", 9))); }},
      {"after its equals", [&] { return bool(store.add_note(make_note("d", 5, "with \"quotes\" and \n"))); }},
      {"between", [&] { return bool(store.add_note(make_note("e", 3))); }},
      {"an update moves one", [&] { return bool(store.update_note(path, "a", NoteUpdate{"p", "l", "x", 0.5, "f"})); }},
      {"an add after the update", [&] { return bool(store.add_note(make_note("f", 4))); }},
      {"a delete", [&] { return bool(store.delete_note(path, "c")); }},
      {"an add after the delete", [&] { return bool(store.add_note(make_note("g", 8))); }},
      {"another path for the book", [&] { return bool(store.add_note(make_note("h", 2, "t", copy_.string()))); }},
      {"the first path again", [&] { return bool(store.add_note(make_note("i", 2))); }},
      {"an import of many", [&] { return bool(store.import(path, incoming.string())); }},
      {"into the first half", [&] { return bool(store.add_note(make_note("j", 6))); }},
      {"into the second half", [&] { return bool(store.add_note(make_note("k", 2000))); }},
      {"before all of many", [&] { return bool(store.add_note(make_note("l", 0))); }},
      {"after all of many", [&] { return bool(store.add_note(make_note("m", 1e6))); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(step.change());
    const auto loaded = load_json_or_backup<CorrectionsFile>(notes_file(store));
    ASSERT_TRUE(loaded);
    // The file's bytes must equal the pretty writer's text for the loaded record, whether the
    // store extended its last text or made a new one.
    EXPECT_EQ(read_file(notes_file(store)), json::to_pretty(*loaded));
    EXPECT_EQ(ids(loaded->notes), ids(store.get_notes(path)));
  }
  // 13 adds minus the deleted c leave 12, plus the 2500 imported notes.
  EXPECT_EQ(store.get_notes(path).size(), 2500u + 12u);
}

TEST_F(NotesStore, AFileThatCouldNotBeReadRefusesTheChangeAndKeepsEveryNote) {
  CorrectionsStore first(folder_);
  CorrectionsStore second(folder_);  // another instance
  ASSERT_TRUE(first.add_note(make_note("a", 1)));
  ASSERT_TRUE(second.add_note(make_note("b", 2)));
  const fs::path file = notes_file(first);
  const std::string saved = read_file(file);
  // The first instance's opens of the file fail, as on a file system that loses a file renamed
  // over meanwhile, until the test lets them through.
  bool failing = true;
  // Opens of the notes file fail with no such file while failing is set. The other hooks stay
  // empty.
  CorrectionsStoreProbe::set_load_seams(first, detail::LoadSeams{
      .open = [&] { return failing ? std::make_error_code(std::errc::no_such_file_or_directory) : std::error_code(); },
      .before_set_aside = {}, .before_move = {}, .after_move = {}, .seconds = {}});
  ::testing::internal::CaptureStderr();
  const std::string path = book_.string();
  const Status added = first.add_note(make_note("c", 3));
  const Status updated = first.update_note(path, "b", NoteUpdate{"p", "l", "x", 2, "00:00:02"});
  const Status deleted = first.delete_note(path, "a");
  // Reading answers what this run last had of the book.
  EXPECT_EQ(ids(first.get_notes(path)), std::vector<std::string>{"a"});
  (void)::testing::internal::GetCapturedStderr();
  // All three refusals carry the same text, and the file and folder are unchanged.
  for (const Status* answer : {&added, &updated, &deleted}) {
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error(),
              "Could not read " + file.string() + ": No such file or directory (os error 2). Nothing was changed.");
  }
  EXPECT_EQ(read_file(file), saved);
  EXPECT_EQ(entries(folder_), std::vector<std::string>{file.filename().string()});

  // With opens working, the add reads second's b and saves a, b and c. The refused delete of a is
  // not applied later.
  failing = false;
  ASSERT_TRUE(first.add_note(make_note("c", 3)));
  EXPECT_EQ(ids(load_json_or_backup<CorrectionsFile>(file)->notes), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(NotesStore, ALockThatCannotBeHadRefusesTheChangeAndChangesNothing) {
  CorrectionsStore store(folder_);
  ASSERT_TRUE(store.add_note(make_note("a", 1)));
  const fs::path file = notes_file(store);
  const fs::path lock = folder_ / ("." + file.filename().string() + ".ostrel-lock");
  const std::string saved = read_file(file);
  // No wait: the test holds the lock the whole time, so the outcome does not hang on a clock.
  CorrectionsStoreProbe::set_lock_wait(store, std::chrono::milliseconds(0));
  struct Case {
    const char* name;
    std::function<void()> block;
    std::string error;
  };
  // Holds the lock as another instance would. It is reset after each case.
  std::optional<DataFileLock> holder;
  // Each case puts something at the lock that cannot be taken: a held lock, a FIFO, a folder or a
  // dangling link, each with its own text.
  const Case cases[] = {
      {"another instance holds it", [&] { holder.emplace(file, std::chrono::milliseconds(0)); },
       file.string() + " is being saved by another instance of the program; try again"},
      {"a FIFO where the lock file goes", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
       "Failed to save " + file.string() + ": " + lock.string() + ": Not a regular file"},
      {"a folder", [&] { fs::create_directory(lock); },
       "Failed to save " + file.string() + ": " + lock.string() + ": Is a directory (os error 21)"},
      {"a dangling link", [&] { fs::create_symlink(dir_ / "nowhere", lock); },
       "Failed to save " + file.string() + ": " + lock.string() + ": Too many levels of symbolic links (os error 40)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.block();
    const std::string path = book_.string();
    // All three changes are refused with the case's text before anything in memory or on disk
    // changes.
    for (const Status& answer : {store.add_note(make_note("b", 2)), store.delete_note(path, "a"),
                                 store.update_note(path, "a", NoteUpdate{"", "", "x", 1, "f"})}) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), c.error);
    }
    EXPECT_EQ(ids(store.get_notes(path)), std::vector<std::string>{"a"});
    EXPECT_EQ(read_file(file), saved);
    // Clears the blocker for the next case. fs::remove also takes the FIFO, the empty folder or
    // the link.
    holder.reset();
    fs::remove(lock);
  }
  // With the lock free, the next add saves both notes.
  ASSERT_TRUE(store.add_note(make_note("b", 2)));
  EXPECT_EQ(ids(load_json_or_backup<CorrectionsFile>(file)->notes), (std::vector<std::string>{"a", "b"}));
}

TEST_F(NotesStore, PoisonedNotesLockRefusesChangesAndReadsFallBack) {
  CorrectionsStore store(folder_);
  ASSERT_TRUE(store.add_note(make_note("a", 1)));
  CorrectionsStoreProbe::poison_notes(store);
  const std::string text = "poisoned lock: another task failed inside";
  // With the notes lock poisoned, reads answer no notes instead of failing. Every change and share
  // answers the poison text, and share creates no file.
  EXPECT_TRUE(store.get_notes(book_.string()).empty());
  EXPECT_EQ(store.add_note(make_note("b", 2)).error(), text);
  EXPECT_EQ(store.update_note(book_.string(), "a", NoteUpdate{"", "", "x", 1, "f"}).error(), text);
  EXPECT_EQ(store.delete_note(book_.string(), "a").error(), text);
  EXPECT_EQ(store.share(book_.string(), (dir_ / "out.json").string()).error(), text);
  EXPECT_FALSE(fs::exists(dir_ / "out.json"));
  // The file still holds what was saved before the poisoning.
  EXPECT_EQ(ids(load_json_or_backup<CorrectionsFile>(notes_file(store))->notes), std::vector<std::string>{"a"});
}

TEST_F(NotesStore, PoisonedIdentityCacheOnlyBypassesTheCache) {
  CorrectionsStore store(folder_);
  const std::string before = store.book_identity(book_.string())->fingerprint;
  CorrectionsStoreProbe::poison_identities(store);
  // Same size and time, other content: with the cache bypassed the file is read afresh.
  const auto stamp = fs::last_write_time(book_);
  write_file(book_, pattern(10000, 10));
  fs::last_write_time(book_, stamp);
  const auto after = store.book_identity(book_.string());
  ASSERT_TRUE(after);
  // With the identity cache poisoned, the store computes the fingerprint from the file's current
  // content.
  EXPECT_NE(after->fingerprint, before);
  // Changes still work, because only the cache is bypassed.
  EXPECT_TRUE(store.add_note(make_note("a", 1)));
}

}  // namespace
}  // namespace ostrel::notes
