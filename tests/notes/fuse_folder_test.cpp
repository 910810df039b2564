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

}  // namespace
}  // namespace ostrel::notes
