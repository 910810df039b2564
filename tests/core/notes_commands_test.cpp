// The metadata, notes, corrections, preferences and application commands end to end through
// the dispatcher.

#include <gtest/gtest.h>

#include <fstream>

#include "command_harness.h"
#include "json/writer.h"
#include "support/files.h"

namespace ostrel::core::testing {
namespace {

using test_support::read_file;

// Each test gets a harness and a book of 2 made by h.book; `book` is declared after `h`, so the
// harness is built before the book is made.
class CoreNotesCommands : public ::testing::Test {
 protected:
  std::string note(const std::string& id, double timestamp, const std::string& text) {
    return R"({"id":)" + json::quote(id) + R"(,"track_path":)" + json::quote(book) + R"(,"page":"4","line":"7",)" +
           R"("timestamp":)" + json::format_double(timestamp) + R"(,"formatted_time":"00:00:0)" +
           std::to_string(static_cast<int>(timestamp)) + R"(","text":)" + json::quote(text) + R"(,"created_at":17})";
  }
  // `more` must begin with a comma; it supplies the fields after trackPath.
  std::string track(const std::string& more = "") {
    return R"({"trackPath":)" + json::quote(book) + more + "}";
  }

  CommandHarness h;
  std::string book = h.book("tale.wav", 2);
};

TEST_F(CoreNotesCommands, MetadataGivesTheSavedPositionFoundByContent) {
  const std::string scanned = R"({"file_path":)" + json::quote(book) +
                              R"(,"filename":"tale.wav","title":"tale","artist":null,"duration":2.0,"last_position":)";
  const std::string rest = R"(,"chapters":[],"artwork_data_url":null,"channels":1})";
  // A book never saved scans with last_position null; every other field stays the same in the scan
  // below.
  EXPECT_EQ(h.call("scan_track_metadata", R"({"filePath":)" + json::quote(book) + "}"), answer(scanned + "null" + rest));
  ASSERT_EQ(h.call("save_playback_position", R"({"filePath":)" + json::quote(book) + R"(,"position":1.25,"duration":2})"),
            answer("null"));
  // After the save, the same scan reports 1.25.
  EXPECT_EQ(h.call("scan_track_metadata", R"({"filePath":)" + json::quote(book) + "}"), answer(scanned + "1.25" + rest));

  // A copy under another name has the same content, so the same position.
  const fs::path copy = h.root / "books" / "copy.wav";
  fs::copy_file(book, copy);
  const CallOutcome copied = h.call("scan_track_metadata", R"({"filePath":)" + json::quote(copy.string()) + "}");
  // Only last_position is checked, since file_path and filename differ for the copy.
  EXPECT_NE(copied.text.find(R"("last_position":1.25,)"), std::string::npos) << copied.text;

  const std::string gone = (h.root / "gone.m4b").string();
  // A missing file is refused with its full path in the message.
  EXPECT_EQ(h.call("scan_track_metadata", R"({"filePath":)" + json::quote(gone) + "}"),
            reject("File does not exist: " + gone));
}

TEST_F(CoreNotesCommands, AddUpdateDeleteAndExport) {
  const std::string path = R"({"filePath":)" + json::quote(book) + "}";
  EXPECT_EQ(h.call("get_track_notes", path), answer("[]"));
  // Asking for the notes of a book that has none leaves the corrections folder absent or empty.
  EXPECT_FALSE(fs::exists(h.data / "corrections") && !fs::is_empty(h.data / "corrections"));

  ASSERT_EQ(h.call("add_track_note", R"({"note":)" + note("b", 5, "second") + "}"), answer("null"));
  // The array form in declared order; page and line left out take the empty text.
  ASSERT_EQ(h.call("add_track_note", R"({"note":["a",)" + json::quote(book) + R"(,"","",1,"00:00:01","first",9]})"),
            answer("null"));
  // The first note added is what writes a corrections file.
  EXPECT_FALSE(fs::is_empty(h.data / "corrections"));
  // A null page is a type error, not the empty text; the message names both the argument and the
  // command.
  EXPECT_EQ(h.call("add_track_note", R"({"note":{"id":"x","track_path":"t","page":null}})"),
            reject("invalid args `note` for command `add_track_note`: invalid type: null, expected a string"));
  // An array shorter than Note's eight elements is refused by its length.
  EXPECT_EQ(h.call("add_track_note", R"({"note":["a","t","p"]})"),
            reject("invalid args `note` for command `add_track_note`: invalid length 4, expected struct Note with 8 elements"));
  // created_at must be an unsigned integer; 1.5 is refused rather than truncated.
  EXPECT_EQ(h.call("add_track_note", R"({"note":{"id":"x","track_path":"t","timestamp":1,"formatted_time":"","text":"","created_at":1.5}})"),
            reject("invalid args `note` for command `add_track_note`: invalid type: floating point `1.5`, expected u64"));

  const std::string listed = h.call("get_track_notes", path).text;
  // The listing is in timestamp order, so a (1) comes before b (5) although it was added after it,
  // and a's page and line, given empty in the array, come back as empty strings.
  EXPECT_EQ(listed, std::string("[") + R"({"id":"a","track_path":)" + json::quote(book) +
                        R"(,"page":"","line":"","timestamp":1.0,"formatted_time":"00:00:01","text":"first","created_at":9},)" +
                        note("b", 5, "second") + "]");

  // In the array form, the update gives page, line, text, timestamp and formatted_time by
  // position.
  EXPECT_EQ(h.call("update_track_note", track(R"(,"noteId":"b","update":["9","8","changed",0.5,"00:00:00"])")),
            answer("null"));
  // An id with no note in the book is refused.
  EXPECT_EQ(h.call("update_track_note", track(R"(,"noteId":"zz","update":{"text":"t","timestamp":1,"formatted_time":"x"})")),
            reject("Note not found"));
  const std::string after_update = h.call("get_track_notes", path).text;
  // Moving b to 0.5 puts it ahead of a at 1 in the listing.
  EXPECT_LT(after_update.find(R"("text":"changed")"), after_update.find(R"("text":"first")")) << after_update;

  // The table format escapes the pipe in the text as \| so the Markdown row keeps its four cells.
  EXPECT_EQ(h.call("export_track_notes", R"({"notes":[)" + note("b", 5, "x|y") + R"(],"trackTitle":"Tale","format":{"table":null}})"),
            answer(json::quote("# Notes for: Tale\n\n| Page | Line | Timestamp | Correction |\n"
                               "|:----:|:----:|:---------:|:----------------------------------|\n"
                               "| 4 | 7 | 00:00:05 | x\\|y |\n")));
  // An empty list in TSV with includeHeaders still gives the header line.
  EXPECT_EQ(h.call("export_track_notes", R"({"notes":[],"trackTitle":"T","format":"tsv","includeHeaders":true})"),
            answer(json::quote("Page\tLine\tTimestamp\tCorrection\n")));
  // The JSON format answers with the JSON text quoted as a string, here "[]".
  EXPECT_EQ(h.call("export_track_notes", R"({"notes":[],"trackTitle":"T","format":"json"})"), answer("\"[]\""));

  // Deleting an id that matches no note is not an error.
  EXPECT_EQ(h.call("delete_track_note", track(R"(,"noteId":"zz")")), answer("null"));
  EXPECT_EQ(h.call("delete_track_note", track(R"(,"noteId":"a")")), answer("null"));
  const std::string after_delete = h.call("get_track_notes", path).text;
  EXPECT_EQ(after_delete.find(R"("id":"a")"), std::string::npos) << after_delete;
  EXPECT_NE(after_delete.find(R"("id":"b")"), std::string::npos) << after_delete;

  // A book that has gone is refused by its identity, even with its notes in the store.
  fs::remove(book);
  // With the file gone, the message names the book by its file name only, not its full path.
  EXPECT_EQ(h.call("delete_track_note", track(R"(,"noteId":"b")")),
            reject("The audiobook \"tale.wav\" couldn't be found. It may have been moved, renamed or deleted."));
  // Reading the notes of the missing book answers an empty list instead of refusing.
  EXPECT_EQ(h.call("get_track_notes", path), answer("[]"));
}

TEST_F(CoreNotesCommands, ShareThenPreviewAndImportIntoAnotherBook) {
  ASSERT_EQ(h.call("add_track_note", R"({"note":)" + note("n1", 1, "one") + "}"), answer("null"));
  ASSERT_EQ(h.call("add_track_note", R"({"note":)" + note("n2", 2, "two") + "}"), answer("null"));
  const std::string shared = (h.root / "out" / "shared.json").string();
  // The answer is the number of notes written, 2 here.
  EXPECT_EQ(h.call("share_corrections_file", track(R"(,"destPath":)" + json::quote(shared))), answer("2"));
  const std::string file = read_file(shared);
  EXPECT_NE(file.find("\"format\": \"ostrel-corrections\""), std::string::npos) << file;
  EXPECT_EQ(file.find(book), std::string::npos) << "no local path leaves the machine";

  // Another book with one of the two ids already.
  const std::string other = h.book("other.wav", 3);
  const std::string other_track = R"({"trackPath":)" + json::quote(other);
  std::string n1_other = note("n1", 1, "mine");
  // Swapping the quoted path moves this n1 to the other book: the same id as a shared note, but
  // its own text.
  n1_other.replace(n1_other.find(json::quote(book)), json::quote(book).size(), json::quote(other));
  ASSERT_EQ(h.call("add_track_note", R"({"note":)" + n1_other + "}"), answer("null"));

  const std::string src_arg = R"(,"srcPath":)" + json::quote(shared);
  const std::string src = src_arg + "}";
  // The other book already has n1, so one of the two shared notes is new; source_file_name is the
  // file name of the book that was shared.
  EXPECT_EQ(h.call("preview_corrections_import", other_track + src),
            answer(R"({"source_file_name":"tale.wav","same_book":false,"total":2,"new_count":1})"));
  // Previewing into the book that was shared reports same_book and nothing new.
  EXPECT_EQ(h.call("preview_corrections_import", track(src_arg)),
            answer(R"({"source_file_name":"tale.wav","same_book":true,"total":2,"new_count":0})"));
  // Ids already present are skipped, so the second import adds none.
  EXPECT_EQ(h.call("import_corrections_file", other_track + src), answer(R"({"added":1,"skipped":1})"));
  EXPECT_EQ(h.call("import_corrections_file", other_track + src), answer(R"({"added":0,"skipped":2})"));
  const std::string merged = h.call("get_track_notes", R"({"filePath":)" + json::quote(other) + "}").text;
  // The existing n1 keeps its own text; n2 came from the file.
  EXPECT_NE(merged.find(R"("text":"mine")"), std::string::npos) << merged;
  EXPECT_NE(merged.find(R"("text":"two")"), std::string::npos) << merged;

  const std::string missing = R"(,"srcPath":)" + json::quote((h.root / "none.json").string()) + "}";
  // The missing source file is reported even with a trackPath naming no book, so the file's error
  // is the one given.
  EXPECT_EQ(h.call("preview_corrections_import", R"({"trackPath":"/gone.wav")" + missing),
            reject("That corrections file couldn't be opened."));
  // A file that exists but is not a corrections file, here the book's audio, gets the same
  // message.
  EXPECT_EQ(h.call("import_corrections_file", other_track + R"(,"srcPath":)" + json::quote(book) + "}"),
            reject("That corrections file couldn't be opened."));
}

TEST_F(CoreNotesCommands, APathHoldingANulNamesNoFileAndNothingIsReadWrittenOrRecorded) {
  // The system would stop at the NUL and act on the file named before it, which exists.
  const std::string cut = std::string("\0", 1);
  const std::string nul_book = book + cut + "junk";
  const std::string shared = (h.root / "two.json").string();
  // With no notes yet, the share writes a file of zero notes, answered as 0, which serves as an
  // import source in the cases below.
  ASSERT_EQ(h.call("share_corrections_file", track(R"(,"destPath":)" + json::quote(shared))), answer("0"));
  const std::string dest = (h.root / "out.json").string() + cut + ".x";
  // A message shows the NUL escaped, as JSON would, never the raw character.
  const std::string shown = "\\u0000";
  const std::string unopened =
      R"(The audiobook ")" + std::string("tale.wav") + shown + R"(junk" couldn't be opened. (Invalid argument (os error 22)))";
  const std::string with_nul_book = R"({"trackPath":)" + json::quote(nul_book);
  const std::string nul_note = note("n1", 1, "one");
  std::string nul_note_of_book = nul_note;
  // The search runs on nul_note, whose text is still the same as nul_note_of_book's before the
  // replace.
  nul_note_of_book.replace(nul_note.find(json::quote(book)), json::quote(book).size(), json::quote(nul_book));

  struct Case {
    const char* command;
    std::string payload;
    CallOutcome outcome;
  };
  // Only get_track_notes answers, with an empty list; every other case rejects, and most of the
  // messages name the book by its file name with the NUL escaped.
  const Case cases[] = {
      {"scan_track_metadata", R"({"filePath":)" + json::quote(nul_book) + "}", reject("File does not exist: " + book + shown + "junk")},
      {"load_track", R"({"filePath":)" + json::quote(nul_book) + R"(,"startTime":0,"duration":2})",
       reject("Cannot open file: Invalid argument (os error 22)")},
      {"save_playback_position", R"({"filePath":)" + json::quote(nul_book) + R"(,"position":1.25,"duration":2})",
       reject(unopened)},
      {"add_track_note", R"({"note":)" + nul_note_of_book + "}", reject(unopened)},
      {"get_track_notes", R"({"filePath":)" + json::quote(nul_book) + "}", answer("[]")},
      {"update_track_note", with_nul_book + R"(,"noteId":"n1","update":["1","2","t",1,"00:00:01"]})", reject(unopened)},
      {"delete_track_note", with_nul_book + R"(,"noteId":"n1"})", reject(unopened)},
      {"share_corrections_file", with_nul_book + R"(,"destPath":)" + json::quote(dest) + "}", reject(unopened)},
      {"share_corrections_file", track(R"(,"destPath":)" + json::quote(dest)),
       reject("Failed to save " + (h.root / "out.json").string() + shown + ".x: Invalid argument (os error 22)")},
      {"preview_corrections_import", track(R"(,"srcPath":)" + json::quote(shared + cut + "zzz")),
       reject("That corrections file couldn't be opened.")},
      {"import_corrections_file", track(R"(,"srcPath":)" + json::quote(shared + cut + "zzz")),
       reject("That corrections file couldn't be opened.")},
      {"preview_corrections_import", with_nul_book + R"(,"srcPath":)" + json::quote(shared) + "}", reject(unopened)},
      {"import_corrections_file", with_nul_book + R"(,"srcPath":)" + json::quote(shared) + "}", reject(unopened)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.payload);
    EXPECT_EQ(h.call(c.command, c.payload), c.outcome);
  }

  // None of the calls left a trace: no export at the name before the NUL, no history, no
  // corrections, no recent book, no notes for the real book and no track loaded.
  EXPECT_FALSE(fs::exists(h.root / "out.json"));
  EXPECT_FALSE(fs::exists(h.data / "history.json"));
  EXPECT_TRUE(!fs::exists(h.data / "corrections") || fs::is_empty(h.data / "corrections"));
  EXPECT_EQ(h.call("get_recent_files"), answer("[]"));
  EXPECT_EQ(h.call("get_track_notes", R"({"filePath":)" + json::quote(book) + "}"), answer("[]"));
  const CallOutcome status = h.call("get_audio_status");
  EXPECT_NE(status.text.find(R"("current_track":null)"), std::string::npos) << status.text;
}

TEST(CoreFilePlugins, AnExportSavedOverAPickedLinkIsWrittenThroughIt) {
  // file_plugins makes the harness answer the dialog and fs plugin commands used below.
  CommandHarness h({.file_plugins = true});
  // A notes file linked into a synced folder, as the save dialog may answer it.
  const fs::path synced = h.root / "synced" / "tale_notes.tsv";
  fs::create_directories(synced.parent_path());
  std::ofstream(synced) << "old export";
  const fs::path link = h.root / "tale_notes.tsv";
  fs::create_symlink(synced, link);
  // The next save dialog answers with the link's path instead of its target.
  h.backend->answer_dialogs(std::vector<std::string>{link.string()});
  ASSERT_EQ(h.call("plugin:dialog|save", R"({"options":{"defaultPath":"tale_notes.tsv"}})"),
            answer(json::quote(link.string())));
  // Writing through the link replaces the synced file's old content.
  EXPECT_EQ(h.call("plugin:fs|write_text_file", R"({"path":)" + json::quote(link.string()) + R"(,"contents":"4\t7"})"),
            answer("null"));
  EXPECT_EQ(read_file(synced), "4\t7");
  // The link itself stays a link after the write.
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(CoreNotesCommands, PreferencesDataFolderAndUpdates) {
  // Defaults before any preferences are saved.
  EXPECT_EQ(h.call("get_app_preferences"),
            answer(R"({"seek_backward_sec":5.0,"seek_forward_sec":10.0,"theme":"qm","auto_save_interval_sec":5,)"
                   R"("vu_meter_range_db":120,"vu_meter_peak_mode":"both","vu_yellow_crossover_db":-12.0,)"
                   R"("vu_red_crossover_db":-3.0,"check_for_updates":true})"));
  // The array form fills the first four fields by position; the later fields keep the values they
  // had.
  EXPECT_EQ(h.call("update_app_preferences",
                   R"({"prefs":[2,3,"mocha",7]})"),
            answer("null"));
  EXPECT_EQ(h.call("get_app_preferences"),
            answer(R"({"seek_backward_sec":2.0,"seek_forward_sec":3.0,"theme":"mocha","auto_save_interval_sec":7,)"
                   R"("vu_meter_range_db":120,"vu_meter_peak_mode":"both","vu_yellow_crossover_db":-12.0,)"
                   R"("vu_red_crossover_db":-3.0,"check_for_updates":true})"));
  // The update writes preferences.json into the data folder.
  EXPECT_TRUE(fs::exists(h.data / "preferences.json"));
  EXPECT_EQ(h.call("get_data_folder"), answer(json::quote(h.data.string())));
  // The default build names no update service; one built with a host and a key does.
  EXPECT_EQ(h.call("updates_configured"), answer(configured_updates() ? "true" : "false"));
}

}  // namespace
}  // namespace ostrel::core::testing
