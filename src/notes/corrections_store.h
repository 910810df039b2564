#pragma once
// The per-book notes store: each book's notes, keyed by its content fingerprint, held for the
// whole run and saved to "{folder}/{fingerprint}.json" after every change.
//
// Two locks, never held together: the identity cache's, taken only for one lookup or one
// insert, and the notes cache's, taken for writing by every operation and held across a
// book's load, change and save. Every identity is computed before the notes lock is taken.
// Each change also holds the notes file's own lock (DataFileLock) from its read to its save,
// and a book whose file another instance of the program has saved since this one last read or
// wrote it is read again first: two instances on one data folder lose none of each other's
// notes; this store's changes whose save failed are made again onto what the other saved,
// each only where that note is still as this store last had it (a note the other changed or
// removed since keeps the other's change; a note added already is not added twice). A change
// whose file lock cannot be had, or whose file cannot be read, is refused and changes nothing.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/poison_lock.h"
#include "base/result.h"
#include "notes/file_store.h"
#include "notes/records.h"

namespace ostrel::notes {

struct CachedIdentity {
  std::string fingerprint;
  std::uint64_t file_size = 0;              // the size the fingerprint was computed from
  std::optional<std::int64_t> modified_ns;  // modification time read just before, nanoseconds
};

// A notes file's text as last made, and where each note's item in it ends.
struct MadeNotesText {
  std::string text;
  std::size_t items_begin = 0;         // where the first note's item starts
  std::vector<std::size_t> note_ends;  // just past each note's item, in the record's order
};

class CorrectionsStore {
 public:
  // Creates the folder (a failure is ignored: every save tries again).
  explicit CorrectionsStore(std::filesystem::path folder);

  // The identity of the audio file at `path` (UTF-8 text, taken as given). The fingerprint is
  // reused while the file's size and modification time stay the same. Fails with
  // identity_error_message's texts; never because of the cache.
  Result<BookIdentity> book_identity(const std::string& path);

  // A copy of the book's notes, in the store's order; an empty list on any failure.
  std::vector<Note> get_notes(const std::string& path);
  // Appends the note to the book its track_path names (a repeated id is kept), sorts, saves.
  Status add_note(Note note);
  // Copies the update onto the first note with `id`; "Note not found" when none has it.
  Status update_note(const std::string& path, const std::string& id, const NoteUpdate& update);
  // Removes every note with `id`; succeeds without writing when none has it.
  Status delete_note(const std::string& path, const std::string& id);
  // Each change saves the book; so does any operation above (and an import) that changes
  // nothing when the book's last save failed, answering that save's failure if it fails again.

  // Writes the book's notes to `dest_path` without local paths; answers the number written.
  Result<std::uint64_t> share(const std::string& track_path, const std::string& dest_path);
  // How an incoming corrections file compares with the book's notes; changes nothing.
  Result<ImportPreview> preview_import(const std::string& track_path, const std::string& src_path);
  // Merges the incoming notes whose ids the book lacks, and saves when any were added.
  Result<ImportResult> import(const std::string& track_path, const std::string& src_path);

  // The book's notes file.
  std::filesystem::path book_file(const std::string& fingerprint) const;

 private:
  // One book held for the run.
  struct Book {
    CorrectionsFile record;
    // The notes file as this store knows it; a change whose save failed stays in `unsaved`, and
    // the book's next operation saves again, also when it changes nothing.
    HeldFile<CorrectionsFile> file;
    std::size_t saved_size = 0;  // of the last save's text, the size the next one starts from
    // The record's text as its last change made it, so that adding a note puts the note's text
    // into it instead of making the whole text again; nothing once the record was changed
    // otherwise (loaded again, its paths rewritten).
    std::optional<MadeNotesText> made;
  };
  using IdentityCache = std::unordered_map<std::string, CachedIdentity>;
  using NotesCache = std::unordered_map<std::string, Book>;

  // With the notes lock held: the book, loaded or created (again, when its file is not the one
  // last read or written, with this store's unsaved changes made again), every note's
  // track_path set to `path`. With `file_lock`, for a change: the book file's lock is taken
  // into it first, and a lock that cannot be had fails with its text. A file that could not be
  // opened or read fails with read_failure's text and leaves the cache as it was: no change
  // may be made on a guess of what the file holds.
  Result<Book*> book_entry(NotesCache& cache, const BookIdentity& identity, const std::string& path,
                           std::optional<DataFileLock>* file_lock = nullptr);
  // With the notes lock held: makes `change` on the book and keeps it until a save writes it,
  // refreshes `book`, sorts by timestamp, saves. `added`: the change appended one note, so a
  // made text needs only that note put in.
  Status commit_book(Book& book, const BookIdentity& identity, Change<CorrectionsFile> change, bool added = false);
  // With the notes lock held: saves the book as it stands.
  Status save_book(Book& book, const BookIdentity& identity, bool added = false);
  // With the notes lock held, for an operation that changes nothing: saves a book whose last
  // save failed, so that its answer is that save's.
  Status save_if_unsaved(Book& book, const BookIdentity& identity);

  friend struct CorrectionsStoreProbe;  // tests: poisons the locks the way a failed task would,
                                        // shortens the lock wait, sets the load's seams

  std::filesystem::path folder_;
  std::chrono::milliseconds lock_wait_ = kDataFileLockWait;
  detail::LoadSeams load_seams_;
  PoisonRwLock<IdentityCache> identity_cache_;
  PoisonRwLock<NotesCache> notes_cache_;
};

}  // namespace ostrel::notes
