// The data files of the application core on a folder where they cannot always be read (a
// network or FUSE mount that answers EIO, a file without read permission): a file that
// cannot be read or looked at is left in place at start, and every change is refused until it
// can be read, so no change replaces it with what this instance guessed it held.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "core/app_store.h"
#include "core/history.h"
#include "core/preferences.h"
#include "support/fault_folder.h"
#include "support/killed_instances.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace ostrel::core {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;

// A FUSE folder for the test, and a book outside it; the test skips where none can be mounted.
class CoreDataFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!folder_.mounted()) GTEST_SKIP() << folder_.why_not();
    ASSERT_TRUE(test_support::write_file(book_, "some recording"));
  }
  test_support::FaultFolder folder_;
  test_support::TempDir books_;
  const fs::path book_ = books_ / "book.m4b";
};

TEST_F(CoreDataFiles, AFileThatCannotBeReadOrLookedAtIsNeverReplaced) {
  test_support::FaultFolder& folder = folder_;
  const fs::path& book = book_;

  struct Case {
    const char* name;
    const char* file;
    const char* operation;
    int error;
    std::string text;
  };
  const Case kCases[] = {
      {"preferences that cannot be opened", "preferences.json", "open", EACCES, "Permission denied (os error 13)"},
      {"preferences that cannot be looked at", "preferences.json", "getattr", EIO, "Input/output error (os error 5)"},
      {"a history that cannot be opened", "history.json", "open", EIO, "Input/output error (os error 5)"},
      {"a history that cannot be looked at", "history.json", "getattr", EIO, "Input/output error (os error 5)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path data = folder.path() / "data";
    const fs::path direct = folder.backing() / "data";
    fs::remove_all(direct);
    {
      // What another instance saved before: a theme and a position.
      auto before = load_store(data);
      AppPreferences prefs;
      prefs.theme = "mocha";
      ASSERT_TRUE(save_preferences(*before, prefs));
      ASSERT_TRUE(record_position(*before, book.string(), 30, 60));
    }
    const fs::path path = data / c.file;
    const std::string saved = read_file(direct / c.file);

    folder.fail_always(c.operation, std::string("/") + c.file, c.error);
    ::testing::internal::CaptureStderr();
    auto store = load_store(data);
    const std::string lines = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines, "Could not load " + path.string() + ": " + c.text + ". Left it in place.\n");

    // The page holds the defaults it was given and changes one field; a position is recorded.
    AppPreferences changed = read_preferences(*store);
    changed.seek_forward_sec = 42;
    const std::string refused = "Could not read " + path.string() + ": " + c.text + ". Nothing was changed.";
    const bool preferences = std::string_view(c.file) == "preferences.json";
    const Status answer = preferences ? save_preferences(*store, changed) : record_position(*store, book.string(), 45, 60);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), refused);
    if (!preferences) {
      EXPECT_EQ(clear_recent(*store).error(), refused);
    }
    folder.clear_faults();
    EXPECT_EQ(read_file(direct / c.file), saved);

    // Once it can be read, the change is made onto what it holds.
    const Status again = preferences ? save_preferences(*store, changed) : record_position(*store, book.string(), 45, 60);
    ASSERT_TRUE(again) << again.error();
    auto after = load_store(data);
    EXPECT_EQ(read_preferences(*after).theme, "mocha");
    EXPECT_EQ(read_preferences(*after).seek_forward_sec, preferences ? 42 : 10);
    EXPECT_EQ(lookup_saved_position(*after, book.string()), preferences ? 30 : 45);
  }
}

TEST_F(CoreDataFiles, AChangeWhoseLockFileCannotBeOpenedIsRefusedAndChangesNothing) {
  test_support::FaultFolder& folder = folder_;
  const fs::path& book = book_;
  const fs::path data = folder.path() / "data";
  auto store = load_store(data);
  AppPreferences prefs = read_preferences(*store);
  prefs.theme = "mocha";
  ASSERT_TRUE(save_preferences(*store, prefs));
  ASSERT_TRUE(record_position(*store, book.string(), 30, 60));

  struct Case {
    const char* name;
    const char* file;
    std::function<Status()> change;
  };
  const Case kCases[] = {
      {"a preference", "preferences.json",
       [&] {
         AppPreferences changed = prefs;
         changed.theme = "latte";
         return save_preferences(*store, changed);
       }},
      {"a listening place", "history.json", [&] { return record_position(*store, book.string(), 45, 60); }},
      {"the recent list cleared", "history.json", [&] { return clear_recent(*store); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string saved = read_file(folder.backing() / "data" / c.file);
    folder.fail_next("create", std::string(".") + c.file + ".ostrel-lock", EIO);
    const Status answer = c.change();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              "Could not lock " + (data / c.file).string() + ": Input/output error (os error 5). Nothing was changed.");
    EXPECT_EQ(read_file(folder.backing() / "data" / c.file), saved);
  }
  EXPECT_EQ(read_preferences(*store).theme, "mocha");
  EXPECT_EQ(lookup_saved_position(*store, book.string()), 30);
  EXPECT_EQ(recent_files(*store, kRecentFilesLimit), std::vector<std::string>{book.string()});
}

// Two instances on a folder whose lock opens, renames (failing, or made with their reply lost),
// folder flushes and reads fail at random, each killed at random, each recording the place of
// a book of its own and setting a preference of its own, ever larger: each file ends holding
// at least the last value each instance was told was saved.
TEST_F(CoreDataFiles, TwoInstancesOnAFailingFolderKilledAtRandomLoseNoAcknowledgedPlaceOrPreference) {
  test_support::FaultFolder& folder = folder_;
  const fs::path data = folder.path() / "data";
  folder.fail_as_a_flaky_network_folder("/data");
  const auto book_of = [&](char letter) { return books_ / (std::string(1, letter) + ".m4b"); };
  ASSERT_TRUE(test_support::write_file(book_of('a'), "the first instance's recording"));
  ASSERT_TRUE(test_support::write_file(book_of('b'), "the second instance's recording"));

  // "p LETTER VALUE" once a place was saved, "s LETTER VALUE" once a preference was, "r" for a
  // change refused or failed.
  const auto start = [&](const std::string& name) {
    return test_support::start_instance([&, name](const test_support::Say& say) {
      const char letter = name[0];
      const double generation = std::stod(name.substr(1));
      auto store = load_store(data);
      AppPreferences page = preferences_for_page(*store, "main");
      for (int n = 0; n < 100000; ++n) {
        const double value = generation * 100000 + n;
        const std::string told = std::string(1, letter) + " " + std::to_string(static_cast<long long>(value));
        if (n % 2 == 0) {
          say(record_position(*store, book_of(letter).string(), value, 1e7) ? "p " + told : std::string("r"));
          continue;
        }
        (letter == 'a' ? page.seek_forward_sec : page.seek_backward_sec) = value;
        say(save_preferences(*store, page, "main") ? "s " + told : std::string("r"));
      }
    });
  };
  std::map<std::string, double> acknowledged;  // "p a", "s b", ...: the last value told saved
  std::size_t refused = 0;
  std::size_t saved = 0;
  // What the files hold of an instance's place and preference, read past the failing folder:
  // once it is killed, no one else changes them, and they hold what it was last told was saved.
  std::vector<std::string> short_of;
  const auto check = [&](char letter) {
    const std::string a(1, letter);
    const auto history = notes::load_json_or_backup<PlaybackHistory>(folder.backing() / "data" / "history.json");
    const auto prefs = notes::load_json_or_backup<AppPreferences>(folder.backing() / "data" / "preferences.json");
    double place = -1;
    for (const auto& [fingerprint, entry] : history.value_or(PlaybackHistory{})) {
      if (entry.file_path == book_of(letter).string()) place = entry.last_position;
    }
    const double preference =
        prefs ? (letter == 'a' ? prefs->seek_forward_sec : prefs->seek_backward_sec) : -1;
    for (const auto& [what, held] : {std::pair{"p " + a, place}, std::pair{"s " + a, preference}}) {
      const auto told = acknowledged.find(what);
      if (told != acknowledged.end() && held < told->second) {
        short_of.push_back(what + ": " + std::to_string(held) + " < " + std::to_string(told->second));
      }
    }
  };
  const int kills = test_support::soak_kills(60);
  test_support::kill_at_random(
      kills, 5151, 12, start,
      [&](const std::string& line) {
        if (line == "r") {
          ++refused;
          return;
        }
        ++saved;
        double& last = acknowledged[line.substr(0, 3)];
        last = std::max(last, std::stod(line.substr(4)));
      },
      check);
  folder.clear_faults();
  check('a');
  check('b');
  const std::string figures = std::to_string(kills) + " kills, " + std::to_string(saved) + " changes acknowledged, " +
                              std::to_string(refused) + " refused or failed";
  EXPECT_EQ(short_of, std::vector<std::string>{}) << figures;
  // No instance holds a data file open while another renames over it (each read takes its
  // lock): the layer never hides one, which a rename that then fails would lose.
  for (const std::string& line : folder.hidden_files(".ostrel-lock")) {
    EXPECT_EQ(line.find(".json /"), std::string::npos) << line;
  }
  EXPECT_EQ(acknowledged.size(), 4u);
  EXPECT_GT(refused, 0u) << figures;  // the folder did fail
  std::cout << figures << "\n";
}

// Whether `lines` holds each of `wanted`, in that order (with others between).
bool in_order(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
  auto at = lines.begin();
  for (const std::string& line : wanted) {
    at = std::find(at, lines.end(), line);
    if (at == lines.end()) return false;
    ++at;
  }
  return true;
}

TEST_F(CoreDataFiles, EachNewDataFolderIsFlushedIntoTheFolderAboveIt) {
  test_support::FaultFolder& folder = folder_;
  const fs::path& book = book_;
  // Under a power cut only what was flushed survives: a folder's entry in the folder above it
  // too, or the first note saved into it is lost with it.
  auto store = load_store(folder.path() / "share" / "com.tarnhold.app");
  EXPECT_TRUE(in_order(folder.log(), {"mkdir /share", "fsyncdir /", "mkdir /share/com.tarnhold.app", "fsyncdir /share",
                                      "mkdir /share/com.tarnhold.app/corrections", "fsyncdir /share/com.tarnhold.app"}))
      << ::testing::PrintToString(folder.log());
  // A folder that went is made again by the next save, and flushed before the save's rename.
  fs::remove_all(folder.path() / "share" / "com.tarnhold.app" / "corrections");
  ASSERT_TRUE(store->corrections_store.add_note(
      notes::Note{"n1", book.string(), "", "", 1, "00:00:01", "t", 1}));
  const std::vector<std::string> log = folder.log();
  const auto made = std::find(log.begin(), log.end(), "mkdir /share/com.tarnhold.app/corrections");
  ASSERT_NE(made, log.end());
  const auto renamed = std::find_if(made, log.end(), [](const std::string& l) { return l.starts_with("rename "); });
  EXPECT_NE(std::find(made, renamed, "fsyncdir /share/com.tarnhold.app"), renamed) << ::testing::PrintToString(log);
}

}  // namespace
}  // namespace ostrel::core
