#include "notes/corrections_store.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "notes/corrections_file.h"
#include "notes/file_store.h"
#include "notes/fingerprint.h"
#include "platform/platform.h"

namespace ostrel::notes {
namespace {

Failure poisoned_lock() { return fail(std::string(kPoisonedLockText)); }

// Stable: notes with equal timestamps keep their order. Answers where the last note went when
// the notes before it were sorted already (a note appended to a sorted book); none otherwise.
std::optional<std::size_t> sort_notes_by_timestamp(std::vector<Note>& notes) {
  const auto by_time = [](const Note& a, const Note& b) { return a.timestamp < b.timestamp; };
  const auto sorted_end = std::is_sorted_until(notes.begin(), notes.end(), by_time);
  if (sorted_end == notes.end()) {
    if (notes.empty()) return std::nullopt;
    return notes.size() - 1;
  }
  // The common case, one note appended to a sorted book: it goes after its equals, and the
  // notes after it move up by one.
  if (std::next(sorted_end) == notes.end()) {
    const auto place = std::upper_bound(notes.begin(), sorted_end, *sorted_end, by_time);
    Note appended = std::move(*sorted_end);
    std::move_backward(place, sorted_end, notes.end());
    *place = std::move(appended);
    return static_cast<std::size_t>(place - notes.begin());
  }
  std::stable_sort(notes.begin(), notes.end(), by_time);
  return std::nullopt;
}

// The notes as items of the notes array of a notes file's text: each at the array's depth and
// after a comma, but for the first. `ends` gets where each item ends in the text answered.
std::string note_items(std::span<const Note> notes, std::size_t size_hint, std::vector<std::size_t>& ends) {
  json::Writer writer(json::Writer::Style::Pretty, size_hint);
  // At the depth of the notes array in the file; what opens it is cut off below.
  writer.begin_object();
  writer.key("notes");
  writer.begin_array();
  const std::size_t opening = writer.text().size();
  for (const Note& note : notes) {
    json::Codec<Note>::write(writer, note);
    ends.push_back(writer.text().size() - opening);
  }
  return std::string(writer.text().substr(opening));
}

// The text of a notes file, exactly as the JSON writer makes it for the whole record.
MadeNotesText make_text(const CorrectionsFile& record, std::size_t size_hint) {
  MadeNotesText made;
  CorrectionsFile head{.format = record.format, .version = record.version, .book = record.book, .notes = {}};
  made.text = json::to_pretty(head);
  if (record.notes.empty()) return made;
  // The record without its notes ends in "[]" and the object's close: the notes go between.
  constexpr std::string_view kEmptyEnd = "]\n}";
  made.text.resize(made.text.size() - kEmptyEnd.size());
  made.items_begin = made.text.size();
  made.note_ends.reserve(record.notes.size() + 1);
  made.text += note_items(record.notes, size_hint, made.note_ends);
  for (std::size_t& end : made.note_ends) end += made.items_begin;
  made.text += "\n  ]\n}";
  return made;
}

// Puts the item of `note`, which is now the record's note number `at`, into `made`.
void insert_item(MadeNotesText& made, std::size_t at, const Note& note) {
  std::vector<std::size_t> ends;
  const std::string item = note_items(std::span(&note, 1), 1024, ends);
  // The first item has no comma before it: the one that was first gets one.
  const bool first = at == 0;
  const std::size_t where = first ? made.items_begin : made.note_ends[at - 1];
  const std::string inserted = first ? item + "," : "," + item;
  made.text.insert(where, inserted);
  for (std::size_t i = at; i < made.note_ends.size(); ++i) made.note_ends[i] += inserted.size();
  const std::size_t end = where + (first ? item.size() : inserted.size());
  made.note_ends.insert(made.note_ends.begin() + static_cast<std::ptrdiff_t>(at), end);
}

// Two notes alike but for the path they were last read at, which every operation sets to its own.
bool same_note(const Note& a, const Note& b) {
  return a.id == b.id && a.page == b.page && a.line == b.line && a.timestamp == b.timestamp &&
         a.formatted_time == b.formatted_time && a.text == b.text && a.created_at == b.created_at;
}

bool same_notes(const std::vector<Note>& a, const std::vector<Note>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), same_note);
}

// The notes with `id`, in order: what a change of that note is made over.
std::vector<Note> notes_with_id(const std::vector<Note>& notes, const std::string& id) {
  std::vector<Note> found;
  for (const Note& note : notes) {
    if (note.id == id) found.push_back(note);
  }
  return found;
}

std::vector<Note>::iterator first_with_id(std::vector<Note>& notes, const std::string& id) {
  return std::find_if(notes.begin(), notes.end(), [&](const Note& n) { return n.id == id; });
}

std::string the_note(const std::string& id) { return "the note " + id; }

// Appends `note` where the notes of its id are as in `record` now.
Change<CorrectionsFile> add_change(const CorrectionsFile& record, Note note) {
  return [before = notes_with_id(record.notes, note.id), note = std::move(note)](CorrectionsFile& file,
                                                                                 const Making& making) -> Replayed {
    const std::vector<Note> now = notes_with_id(file.notes, note.id);
    // After a save that may have been made, a note that is not there may have been deleted
    // since: it is not brought back.
    if (same_notes(now, before) && !making.after_unknown_save) {
      file.notes.push_back(note);
      return {.made = true, .overtaken = {}};
    }
    // Saved already by a save whose outcome was not known.
    if (std::any_of(now.begin(), now.end(), [&](const Note& n) { return same_note(n, note); })) return {};
    return {.made = false, .overtaken = the_note(note.id)};
  };
}

// Copies `update` onto the first note with `id`, where it is as in `notes` now.
Change<CorrectionsFile> update_change(std::vector<Note>& notes, const std::string& id, const NoteUpdate& update) {
  return [before = *first_with_id(notes, id), id, update](CorrectionsFile& file, const Making&) -> Replayed {
    const auto note = first_with_id(file.notes, id);
    if (note != file.notes.end() && same_note(*note, before)) {
      note->page = update.page;
      note->line = update.line;
      note->text = update.text;
      note->timestamp = update.timestamp;
      note->formatted_time = update.formatted_time;
      return {.made = true, .overtaken = {}};
    }
    if (note != file.notes.end() && note->page == update.page && note->line == update.line &&
        note->text == update.text && note->timestamp == update.timestamp &&
        note->formatted_time == update.formatted_time) {
      return {};
    }
    return {.made = false, .overtaken = the_note(id)};
  };
}

// Removes the notes with `id`, where they are as in `record` now.
Change<CorrectionsFile> delete_change(const CorrectionsFile& record, const std::string& id) {
  return [before = notes_with_id(record.notes, id), id](CorrectionsFile& file, const Making&) -> Replayed {
    const std::vector<Note> now = notes_with_id(file.notes, id);
    if (now.empty()) return {};
    if (!same_notes(now, before)) return {.made = false, .overtaken = the_note(id)};
    std::erase_if(file.notes, [&](const Note& n) { return n.id == id; });
    return {.made = true, .overtaken = {}};
  };
}

// Appends each of `added` whose id the notes lack; one whose id they hold with other content
// has been changed by another instance since.
Change<CorrectionsFile> import_change(std::vector<Note> added) {
  return [added = std::move(added)](CorrectionsFile& file, const Making& making) mutable -> Replayed {
    Replayed replayed;
    std::vector<Note> still;
    for (Note& note : added) {
      const auto held = first_with_id(file.notes, note.id);
      if (held == file.notes.end() && making.after_unknown_save) {
        replayed.overtaken += (replayed.overtaken.empty() ? "" : ", ") + the_note(note.id);
      } else if (held == file.notes.end()) {
        file.notes.push_back(note);
        replayed.made = true;
        still.push_back(std::move(note));
      } else if (!same_note(*held, note)) {
        replayed.overtaken += (replayed.overtaken.empty() ? "" : ", ") + the_note(note.id);
      }
    }
    added = std::move(still);
    return replayed;
  };
}

}  // namespace

CorrectionsStore::CorrectionsStore(std::filesystem::path folder) : folder_(std::move(folder)) {
  (void)platform::create_folders(folder_);
}

std::filesystem::path CorrectionsStore::book_file(const std::string& fingerprint) const {
  return folder_ / (fingerprint + ".json");
}

Result<BookIdentity> CorrectionsStore::book_identity(const std::string& path) {
  std::filesystem::path file;
  platform::FileMetadata metadata;
  if (std::error_code error = platform::path_from_utf8(path, file)) {
    // Named in the message as the page gave it; nothing is opened.
    return fail(identity_error_message(std::filesystem::path(path), error));
  }
  if (std::error_code error = platform::file_metadata(file, metadata)) {
    return fail(identity_error_message(file, error));
  }
  BookIdentity identity{.fingerprint = {},
                        .file_name = last_name_component(file),
                        .file_size = metadata.size,
                        .last_known_path = path};
  {
    const auto cache = identity_cache_.read();
    if (!cache.poisoned()) {
      const auto entry = cache->find(path);
      if (entry != cache->end() && entry->second.file_size == metadata.size && entry->second.modified_ns &&
          entry->second.modified_ns == metadata.modified_ns) {
        identity.fingerprint = entry->second.fingerprint;
        identity.file_size = entry->second.file_size;
        return identity;
      }
    }
  }
  Fingerprint fingerprint;
  if (std::error_code error = compute_fingerprint(file, fingerprint)) {
    return fail(identity_error_message(file, error));
  }
  {
    auto cache = identity_cache_.write();
    if (!cache.poisoned()) {
      (*cache)[path] = CachedIdentity{fingerprint.hex, fingerprint.file_size, metadata.modified_ns};
    }
  }
  identity.fingerprint = std::move(fingerprint.hex);
  identity.file_size = fingerprint.file_size;
  return identity;
}

Result<CorrectionsStore::Book*> CorrectionsStore::book_entry(NotesCache& cache, const BookIdentity& identity,
                                                            const std::string& path,
                                                            std::optional<DataFileLock>* file_lock) {
  const std::filesystem::path file = book_file(identity.fingerprint);
  auto entry = cache.find(identity.fingerprint);
  // A book not held yet is read into a record of its own, kept only once it could be read.
  Book fresh;
  Book& book = entry != cache.end() ? entry->second : fresh;
  const LoadRecord<CorrectionsFile> load = [&](SeenFile& seen, const LoadOptions& options) -> Result<CorrectionsFile> {
    Result<std::optional<CorrectionsFile>> loaded = load_json_checked<CorrectionsFile>(file, seen, options);
    if (!loaded) return loaded.failure();
    if (*loaded) return std::move(**loaded);
    return CorrectionsFile{
        .format = std::string(kCorrectionsFormat), .version = kCorrectionsVersion, .book = identity, .notes = {}};
  };
  // Another instance may have saved the book since: its file is then what a change applies to.
  const LoadOptions options{.held = nullptr, .lock_wait = lock_wait_, .seams = load_seams_};
  Result<bool> read = file_lock != nullptr ? begin_change(file, book.record, book.file, *file_lock, load, options)
                                           : refresh(file, book.record, book.file, load, options);
  if (!read) return read.failure();
  if (*read) {
    book.made.reset();
    // This store's unsaved changes, made again onto another instance's save, take their places.
    if (!book.file.unsaved.empty()) (void)sort_notes_by_timestamp(book.record.notes);
  }
  if (entry == cache.end()) entry = cache.try_emplace(identity.fingerprint, std::move(fresh)).first;
  for (Note& note : entry->second.record.notes) {
    // As a rule already equal: spare the copies, and keep the text made.
    if (note.track_path != path) {
      note.track_path = path;
      entry->second.made.reset();
    }
  }
  return &entry->second;
}

Status CorrectionsStore::commit_book(Book& book, const BookIdentity& identity, Change<CorrectionsFile> change,
                                     bool added) {
  make_change(book.record, book.file, std::move(change));
  return save_book(book, identity, added);
}

Status CorrectionsStore::save_book(Book& book, const BookIdentity& identity, bool added) {
  const bool same_book = book.record.book == identity;
  book.record.book = identity;
  const std::optional<std::size_t> added_at = sort_notes_by_timestamp(book.record.notes);
  // One note added to a book whose text is made: the rest of the text stays as it was.
  if (added && added_at && same_book && book.made && book.made->note_ends.size() + 1 == book.record.notes.size() &&
      !book.made->note_ends.empty()) {
    insert_item(*book.made, *added_at, book.record.notes[*added_at]);
  } else {
    book.made = make_text(book.record, book.saved_size + book.saved_size / 8 + 4096);
  }
  book.saved_size = book.made->text.size();
  return after_save(book.file,
                    detail::save_text_atomic(book_file(identity.fingerprint), book.made->text, book.file.seen,
                                             &book.file.unknown_save));
}

Status CorrectionsStore::save_if_unsaved(Book& book, const BookIdentity& identity) {
  if (book.file.unsaved.empty()) return {};
  return save_book(book, identity);
}

std::vector<Note> CorrectionsStore::get_notes(const std::string& path) {
  Result<BookIdentity> identity = book_identity(path);
  if (!identity) return {};
  auto cache = notes_cache_.write();
  if (cache.poisoned()) return {};
  Result<Book*> book = book_entry(*cache, *identity, path);
  if (book) return (*book)->record.notes;
  // A file that could not be read now: what this run last had of the book, if anything.
  const auto held = cache->find(identity->fingerprint);
  if (held == cache->end()) return {};
  std::vector<Note> notes = held->second.record.notes;
  for (Note& note : notes) note.track_path = path;
  return notes;
}

Status CorrectionsStore::add_note(Note note) {
  Result<BookIdentity> identity = book_identity(note.track_path);
  if (!identity) return identity.failure();
  auto cache = notes_cache_.write();
  if (cache.poisoned()) return poisoned_lock();
  std::optional<DataFileLock> file_lock;
  Result<Book*> entry = book_entry(*cache, *identity, note.track_path, &file_lock);
  if (!entry) return entry.failure();
  Book& book = **entry;
  return commit_book(book, *identity, add_change(book.record, std::move(note)), /*added=*/true);
}

Status CorrectionsStore::update_note(const std::string& path, const std::string& id, const NoteUpdate& update) {
  Result<BookIdentity> identity = book_identity(path);
  if (!identity) return identity.failure();
  auto cache = notes_cache_.write();
  if (cache.poisoned()) return poisoned_lock();
  std::optional<DataFileLock> file_lock;
  Result<Book*> entry = book_entry(*cache, *identity, path, &file_lock);
  if (!entry) return entry.failure();
  Book& book = **entry;
  if (first_with_id(book.record.notes, id) == book.record.notes.end()) {
    if (Status saved = save_if_unsaved(book, *identity); !saved) return saved;
    return fail("Note not found");
  }
  return commit_book(book, *identity, update_change(book.record.notes, id, update));
}

Status CorrectionsStore::delete_note(const std::string& path, const std::string& id) {
  Result<BookIdentity> identity = book_identity(path);
  if (!identity) return identity.failure();
  auto cache = notes_cache_.write();
  if (cache.poisoned()) return poisoned_lock();
  std::optional<DataFileLock> file_lock;
  Result<Book*> entry = book_entry(*cache, *identity, path, &file_lock);
  if (!entry) return entry.failure();
  Book& book = **entry;
  if (std::none_of(book.record.notes.begin(), book.record.notes.end(), [&](const Note& n) { return n.id == id; })) {
    return save_if_unsaved(book, *identity);
  }
  return commit_book(book, *identity, delete_change(book.record, id));
}

Result<std::uint64_t> CorrectionsStore::share(const std::string& track_path, const std::string& dest_path) {
  Result<BookIdentity> first = book_identity(track_path);
  if (!first) return first.failure();
  CorrectionsFile copy;
  {
    auto cache = notes_cache_.write();
    if (cache.poisoned()) return poisoned_lock();
    Result<Book*> book = book_entry(*cache, *first, track_path);
    if (!book) return book.failure();
    copy = (*book)->record;
  }
  // The identity as the file is now, outside the notes lock.
  Result<BookIdentity> now = book_identity(track_path);
  if (!now) return now.failure();
  copy.book = std::move(now).value();
  copy.book.last_known_path.clear();
  for (Note& note : copy.notes) note.track_path.clear();
  std::filesystem::path dest;
  if (std::error_code error = platform::path_from_utf8(dest_path, dest)) {
    return save_failure(std::filesystem::path(dest_path), error);
  }
  if (Status saved = save_json_atomic(dest, copy); !saved) return saved.failure();
  return static_cast<std::uint64_t>(copy.notes.size());
}

Result<ImportPreview> CorrectionsStore::preview_import(const std::string& track_path, const std::string& src_path) {
  Result<CorrectionsFile> incoming = read_corrections_file(src_path);
  if (!incoming) return incoming.failure();
  Result<BookIdentity> identity = book_identity(track_path);
  if (!identity) return identity.failure();
  std::unordered_set<std::string> current_ids;
  for (const Note& note : get_notes(track_path)) current_ids.insert(note.id);

  ImportPreview preview{.source_file_name = incoming->book.file_name,
                        .same_book = incoming->book.fingerprint == identity->fingerprint,
                        .total = incoming->notes.size(),
                        .new_count = 0};
  // Each incoming note by itself: an id the file repeats counts each time.
  for (const Note& note : incoming->notes) {
    if (!current_ids.contains(note.id)) ++preview.new_count;
  }
  return preview;
}

Result<ImportResult> CorrectionsStore::import(const std::string& track_path, const std::string& src_path) {
  Result<CorrectionsFile> incoming = read_corrections_file(src_path);
  if (!incoming) return incoming.failure();
  Result<BookIdentity> identity = book_identity(track_path);
  if (!identity) return identity.failure();
  // Held through the save, so no one sees a half-merged list.
  auto cache = notes_cache_.write();
  if (cache.poisoned()) return poisoned_lock();
  std::optional<DataFileLock> file_lock;
  Result<Book*> entry = book_entry(*cache, *identity, track_path, &file_lock);
  if (!entry) return entry.failure();
  Book& book = **entry;

  std::unordered_set<std::string> ids;
  for (const Note& note : book.record.notes) ids.insert(note.id);
  ImportResult result;
  std::vector<Note> added;
  for (Note& note : incoming->notes) {
    // Notes added earlier in this loop count: the second of a repeated id is skipped.
    if (!ids.insert(note.id).second) {
      ++result.skipped;
      continue;
    }
    note.track_path = track_path;
    added.push_back(std::move(note));
    ++result.added;
  }
  Status saved = result.added > 0 ? commit_book(book, *identity, import_change(std::move(added)))
                                  : save_if_unsaved(book, *identity);
  if (!saved) return saved.failure();
  return result;
}

}  // namespace ostrel::notes
