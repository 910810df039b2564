/*
 * Covers passing notes between two reviewers through a shared corrections file: one store shares a
 * book's notes into a file, and the other previews and imports that file against its own copy of
 * the recording. The fixture gives each reviewer a separate data folder and a byte-identical copy
 * of a 3 MiB recording under a different name, so a match can come only from the content. The
 * tests pin the counts that previews and imports report, what a shared file leaves out, that an
 * import adding nothing writes nothing, and the error texts for missing, foreign or unsavable
 * files.
 */
#include "notes/corrections_file.h"
#include "notes/corrections_store.h"
#include "store/file_store.h"
#include "notes_test_util.h"

namespace ostrel::notes {
namespace {

namespace fs = std::filesystem;
using namespace ostrel::notes::testing;

Note make_note(std::string id, double timestamp, const fs::path& book, std::string text = "t") {
  return {std::move(id), book.string(), "3", "14", timestamp, "00:00:10", std::move(text), 42};
}

// Two reviewers, each with their own data folder and their own copy of the recording.
class NotesSharing : public ::testing::Test {
 protected:
  NotesSharing() {
    fs::create_directories(alice_dir_);
    fs::create_directories(bob_dir_);
    // The size, 3 * 1024 * 1024 bytes, is checked later in the shared file's book identity.
    write_file(alice_book_, pattern(3 * 1024 * 1024, 4));
    // Bob's copy has the same bytes under another name and in another folder.
    fs::copy_file(alice_book_, bob_book_);
  }
  TempDir dir_;
  fs::path alice_dir_ = dir_ / "alice";
  fs::path bob_dir_ = dir_ / "bob";
  fs::path alice_book_ = alice_dir_ / "Book by Alice.m4b";
  fs::path bob_book_ = bob_dir_ / "book.m4b";
  // Each store keeps its files under its reviewer's own data/corrections folder, so the two share
  // nothing on disk.
  CorrectionsStore alice_{alice_dir_ / "data" / "corrections"};
  CorrectionsStore bob_{bob_dir_ / "data" / "corrections"};
};

TEST_F(NotesSharing, TwoReviewersExchangeNotes) {
  ASSERT_TRUE(alice_.add_note(make_note("x1", 30, alice_book_, "alice's first")));
  ASSERT_TRUE(alice_.add_note(make_note("x2", 10, alice_book_, "alice's second")));
  ASSERT_TRUE(bob_.add_note(make_note("b1", 10, bob_book_, "bob's own")));

  const fs::path shared = dir_ / "exchange" / "from alice.json";
  // share answers how many notes it wrote: here both of Alice's notes.
  const auto written = alice_.share(alice_book_.string(), shared.string());
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, 2u);
  const std::string text = read_file(shared);
  // Alice's folder must appear nowhere in the shared text, neither in the book identity nor in any
  // note's track path.
  EXPECT_EQ(text.find(alice_dir_.string()), std::string::npos) << "a local path leaked: " << text;
  const auto file = read_corrections_file(shared.string());
  ASSERT_TRUE(file) << file.error();
  const auto identity = alice_.book_identity(alice_book_.string());
  // The shared identity keeps the fingerprint, file name and size but leaves the last known path
  // empty.
  EXPECT_EQ(file->book, (BookIdentity{identity->fingerprint, "Book by Alice.m4b", 3 * 1024 * 1024, ""}));
  // Notes are written sorted by timestamp: x2 at 10 comes before x1 at 30.
  EXPECT_EQ(ids(file->notes), (std::vector<std::string>{"x2", "x1"}));
  for (const Note& n : file->notes) EXPECT_EQ(n.track_path, "");
  // Sharing leaves only the named file in the destination folder, with nothing written beside it.
  EXPECT_EQ(entries(shared.parent_path()), std::vector<std::string>{"from alice.json"});

  const auto preview = bob_.preview_import(bob_book_.string(), shared.string());
  ASSERT_TRUE(preview) << preview.error();
  // Preview fields are: the source file name, whether it is the same book, the total count and how
  // many are new. Both notes are new to Bob.
  EXPECT_EQ(*preview, (ImportPreview{"Book by Alice.m4b", true, 2, 2}));

  const auto imported = bob_.import(bob_book_.string(), shared.string());
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(*imported, (ImportResult{2, 0}));
  const auto notes = bob_.get_notes(bob_book_.string());
  // Equal timestamps: the book's own note before the imported one.
  EXPECT_EQ(ids(notes), (std::vector<std::string>{"b1", "x2", "x1"}));
  // Imported notes take the importer's own path to the book, since the shared ones carry none.
  for (const Note& n : notes) EXPECT_EQ(n.track_path, bob_book_.string());
  // Creation time and formatted time come through the import unchanged.
  EXPECT_EQ(notes[1].created_at, 42u);
  EXPECT_EQ(notes[1].formatted_time, "00:00:10");

  // Bob's file is named by the fingerprint Alice shared, since both copies have the same content.
  const fs::path bob_file = bob_.book_file(identity->fingerprint);
  EXPECT_EQ(ids(store::load_json_or_backup<CorrectionsFile>(bob_file)->notes), (std::vector<std::string>{"b1", "x2", "x1"}));
  write_file(bob_file, read_file(bob_file) + " ");  // marks the file so a rewrite would show

  // A second import finds both ids already present and skips them. The trailing space still being
  // there shows the book's file was not rewritten.
  const auto again = bob_.import(bob_book_.string(), shared.string());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (ImportResult{0, 2}));
  EXPECT_EQ(read_file(bob_file).back(), ' ');
  EXPECT_EQ(*bob_.preview_import(bob_book_.string(), shared.string()), (ImportPreview{"Book by Alice.m4b", true, 2, 0}));
}

TEST_F(NotesSharing, RepeatedIdCountsTwiceInPreviewAndOnceInImport) {
  const fs::path incoming = dir_ / "in.json";
  // The identity names another recording and file, so the preview below reports same_book false.
  const CorrectionsFile file{"ostrel-corrections", 1, {"00000000000000000000000000000000", "other.mp3", 5, ""},
                             {make_note("dup", 1, ""), make_note("dup", 2, "")}};
  ASSERT_TRUE(store::save_json_atomic(incoming, file));
  // The preview counts each incoming note only against the book's existing notes, so both dup
  // notes count as new. The import adds the first and skips the second, because its id is present
  // by then.
  EXPECT_EQ(*bob_.preview_import(bob_book_.string(), incoming.string()), (ImportPreview{"other.mp3", false, 2, 2}));
  EXPECT_EQ(*bob_.import(bob_book_.string(), incoming.string()), (ImportResult{1, 1}));
  EXPECT_EQ(bob_.get_notes(bob_book_.string()).size(), 1u);  // another recording's notes merge all the same
}

TEST_F(NotesSharing, FileWithoutNotesImportsNothingAndWritesNothing) {
  const fs::path incoming = dir_ / "in.json";
  // A file with format, version and book but no notes key reads as having no notes.
  write_file(incoming, R"({"format":"ostrel-corrections","version":1,"book":{"fingerprint":"f","file_name":"n","file_size":1}})");
  EXPECT_EQ(*bob_.preview_import(bob_book_.string(), incoming.string()), (ImportPreview{"n", false, 0, 0}));
  EXPECT_EQ(*bob_.import(bob_book_.string(), incoming.string()), (ImportResult{0, 0}));
  // Nothing added means no notes file is created for Bob's book.
  EXPECT_TRUE(entries(bob_dir_ / "data" / "corrections").empty());
}

TEST_F(NotesSharing, SharingABookWithoutNotes) {
  const fs::path shared = dir_ / "empty.json";
  const auto written = alice_.share(alice_book_.string(), shared.string());
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, 0u);
  EXPECT_TRUE(read_corrections_file(shared.string())->notes.empty());
  // Sharing reads the book's notes without creating a notes file for it.
  EXPECT_TRUE(entries(alice_dir_ / "data" / "corrections").empty());
}

TEST_F(NotesSharing, FailuresAnswerTheirTexts) {
  const fs::path incoming = dir_ / "in.json";
  write_file(incoming, "[]");
  // The incoming file is tested before the book is identified.
  EXPECT_EQ(bob_.preview_import((dir_ / "gone.mp3").string(), (dir_ / "none.json").string()).error(),
            "That corrections file couldn't be opened.");
  // An empty array is valid JSON but not a corrections file.
  EXPECT_EQ(bob_.import(bob_book_.string(), incoming.string()).error(), "This isn't an Ostrel corrections file.");
  // Now that a valid file exists, the missing book is what makes the import fail.
  ASSERT_TRUE(alice_.share(alice_book_.string(), incoming.string()));
  EXPECT_EQ(bob_.import((dir_ / "gone.mp3").string(), incoming.string()).error(),
            "The audiobook \"gone.mp3\" couldn't be found. It may have been moved, renamed or deleted.");

  // A destination that cannot be replaced keeps what it was.
  fs::create_directories(dir_ / "taken" / "child");
  // A non-empty folder at the destination cannot be replaced. The error carries the OS text, and
  // the folder keeps its child.
  const auto shared = alice_.share(alice_book_.string(), (dir_ / "taken").string());
  ASSERT_FALSE(shared);
  EXPECT_EQ(shared.error(), "Failed to save " + (dir_ / "taken").string() + ": Is a directory (os error 21)");
  EXPECT_EQ(entries(dir_ / "taken"), std::vector<std::string>{"child"});
}

TEST_F(NotesSharing, FailedSaveAfterImportKeepsTheMergedNotes) {
  const fs::path incoming = dir_ / "in.json";
  ASSERT_TRUE(alice_.add_note(make_note("x1", 1, alice_book_)));
  ASSERT_TRUE(alice_.share(alice_book_.string(), incoming.string()));
  const fs::path bob_file = bob_.book_file(bob_.book_identity(bob_book_.string())->fingerprint);
  // From here Bob's corrections folder is a plain file, so every save fails with Not a directory
  // until unblock.
  BlockedFolder blocked(bob_dir_ / "data" / "corrections");
  const auto imported = bob_.import(bob_book_.string(), incoming.string());
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error(), "Failed to save " + bob_file.string() + ": Not a directory (os error 20)");
  // The merged note stays in memory for the run even though its save failed.
  EXPECT_EQ(ids(bob_.get_notes(bob_book_.string())), std::vector<std::string>{"x1"});

  // The same import again finds every note there, yet the book is unsaved: it saves again
  // and answers that save's result.
  const auto still_blocked = bob_.import(bob_book_.string(), incoming.string());
  ASSERT_FALSE(still_blocked);
  EXPECT_EQ(still_blocked.error(), imported.error());
  // With the folder back, the retry finds x1 already present and skips it, yet still saves the
  // book, so the file finally holds x1.
  blocked.unblock();
  const auto retried = bob_.import(bob_book_.string(), incoming.string());
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ(*retried, (ImportResult{0, 1}));
  EXPECT_EQ(ids(store::load_json_or_backup<CorrectionsFile>(bob_file)->notes), std::vector<std::string>{"x1"});
}

}  // namespace
}  // namespace ostrel::notes
