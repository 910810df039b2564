#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <limits>
#include <string>

#include "core/app_store.h"
#include "core/history.h"
#include "core/preferences.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace ostrel::core {
namespace {

namespace fs = std::filesystem;

class CoreStoreTest : public ::testing::Test {
 protected:
  static void write(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  static std::string read(const fs::path& p) { return test_support::read_file(p); }
  // A book file whose content decides its fingerprint.
  fs::path book(const std::string& name, const std::string& content) {
    const fs::path p = root_ / "books" / name;
    write(p, content);
    return p;
  }
  std::vector<std::string> files_under(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (!e.is_directory()) out.push_back(fs::relative(e.path(), dir).string());
    }
    return out;
  }

  // A folder of this test alone: other runs of the suite (another build's) may run at once.
  const test_support::TempDir dir_;
  const fs::path root_ = dir_.path();
  const fs::path data_ = root_ / "com.tarnhold.app";
};

TEST_F(CoreStoreTest, FirstRunCreatesBothFoldersAndWritesNoFile) {
  auto store = load_store(data_);
  EXPECT_TRUE(fs::is_directory(data_));
  EXPECT_TRUE(fs::is_directory(data_ / "corrections"));
  EXPECT_TRUE(files_under(data_).empty());
  EXPECT_EQ(read_preferences(*store), AppPreferences::default_());
  EXPECT_TRUE(recent_files(*store, kRecentFilesLimit).empty());
}

TEST_F(CoreStoreTest, DamagedFilesAreSetAsideAndTheOtherStillLoads) {
  struct Case {
    const char* name;
    std::string content;  // empty with folder=true: a folder stands at the path
    bool folder;
    std::string error;
  };
  const Case cases[] = {
      {"not JSON", "{oops", false, "key must be a string at line 1 column 2"},
      {"empty", "", false, "EOF while parsing a value at line 1 column 0"},
      {"byte-order mark", "\xEF\xBB\xBF{}", false, "expected value at line 1 column 1"},
      {"invalid UTF-8", "{\"\xff\": 1}", false, "stream did not contain valid UTF-8"},
      {"fractional last_played",
       R"({"a": {"fingerprint": "a", "file_path": "p", "last_position": 1, "duration": 2, "last_played": 1.5}})", false,
       "invalid type: floating point `1.5`, expected u64 at line 1 column 98"},
      {"a folder at the path", "", true, "Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    const fs::path history = data_ / "history.json";
    if (c.folder) {
      fs::create_directories(history);
    } else {
      write(history, c.content);
    }
    write(data_ / "preferences.json",
          R"({"seek_backward_sec":5,"seek_forward_sec":10,"theme":"mocha","auto_save_interval_sec":5})");

    const auto unix_seconds = [] {
      return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
    const long long before = unix_seconds();
    ::testing::internal::CaptureStderr();
    auto store = load_store(data_);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const long long after = unix_seconds();

    EXPECT_EQ(read_preferences(*store).theme, "mocha");
    EXPECT_TRUE(recent_files(*store, kRecentFilesLimit).empty());
    EXPECT_FALSE(fs::exists(history));
    // The backup name carries the Unix seconds of the load, however long the load took.
    std::vector<fs::path> backups;
    for (const auto& entry : fs::directory_iterator(data_)) {
      if (entry.path().filename().string().starts_with("history.json.corrupt-")) backups.push_back(entry.path());
    }
    ASSERT_EQ(backups.size(), 1u) << err;
    const std::string name = backups[0].filename().string();
    const long long seconds = std::stoll(name.substr(std::string_view("history.json.corrupt-").size()));
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
    EXPECT_EQ(err, "Could not load " + history.string() + ": " + c.error + ". Moved it to " + backups[0].string() +
                       " and starting fresh.\n");
  }
}

TEST_F(CoreStoreTest, EntriesNotKeyedByTheirOwnFingerprintAreDropped) {
  write(data_ / "history.json", R"({
  "aa": {"fingerprint": "aa", "file_path": "/a", "last_position": 1.0, "duration": 9.0, "last_played": 3},
  "bb": {"fingerprint": "cc", "file_path": "/b", "last_position": 2.0, "duration": 9.0, "last_played": 2},
  "dd": {"file_path": "/d", "last_position": 2.0, "duration": 9.0, "last_played": 1},
  "ee": ["ee", "/e", 4.0, 9.0, 4]
})");
  auto store = load_store(data_);
  EXPECT_EQ(recent_files(*store, kRecentFilesLimit), (std::vector<std::string>{"/e", "/a"}));
}

TEST_F(CoreStoreTest, HistoryScenarios) {
  auto store = load_store(data_);
  const fs::path a = book("a.mp3", "content of book A");
  ASSERT_TRUE(record_position(*store, a.string(), 10, 100).ok());
  EXPECT_EQ(lookup_saved_position(*store, a.string()), 10.0);

  // A moved book keeps its place and its one entry follows it.
  const fs::path moved = root_ / "books" / "renamed.mp3";
  fs::rename(a, moved);
  EXPECT_EQ(lookup_saved_position(*store, moved.string()), 10.0);
  ASSERT_TRUE(record_position(*store, moved.string(), 20, 100).ok());
  EXPECT_EQ(recent_files(*store, kRecentFilesLimit), std::vector<std::string>{moved.string()});
  EXPECT_EQ(store->history.read()->size(), 1u);

  // A copy shares the position.
  const fs::path copy = book("copy.mp3", "content of book A");
  EXPECT_EQ(lookup_saved_position(*store, copy.string()), 20.0);

  // New content at a known path gets its own entry; the old one leaves the recent list but keeps its position.
  write(moved, "content of book B, longer");
  ASSERT_TRUE(record_position(*store, moved.string(), 5, 50).ok());
  EXPECT_EQ(store->history.read()->size(), 2u);
  EXPECT_EQ(recent_files(*store, kRecentFilesLimit), std::vector<std::string>{moved.string()});
  EXPECT_EQ(lookup_saved_position(*store, copy.string()), 20.0);

  // Clearing hides entries and keeps positions; the next recording lists the book again.
  ASSERT_TRUE(clear_recent(*store).ok());
  EXPECT_TRUE(recent_files(*store, kRecentFilesLimit).empty());
  EXPECT_EQ(lookup_saved_position(*store, moved.string()), 5.0);
  ASSERT_TRUE(record_position(*store, copy.string(), -3, 0).ok());  // stored as given
  EXPECT_EQ(recent_files(*store, kRecentFilesLimit), std::vector<std::string>{copy.string()});
  EXPECT_EQ(lookup_saved_position(*store, copy.string()), -3.0);

  // A path that does not exist answers the identity's text and changes nothing.
  const std::string before = read(data_ / "history.json");
  const Status missing = record_position(*store, (root_ / "nope.mp3").string(), 1, 1);
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(lookup_saved_position(*store, (root_ / "nope.mp3").string()), std::nullopt);
  EXPECT_EQ(read(data_ / "history.json"), before);

  // The next run reads what was written.
  auto again = load_store(data_);
  EXPECT_EQ(lookup_saved_position(*again, copy.string()), -3.0);
  EXPECT_EQ(lookup_saved_position(*again, moved.string()), 5.0);
  EXPECT_EQ(recent_files(*again, kRecentFilesLimit), std::vector<std::string>{copy.string()});
}

TEST_F(CoreStoreTest, TwoInstancesOnOneDataFolderKeepEachOthersPositionsAndPreferences) {
  // Two instances of the program on one data folder, each with its store loaded at start.
  auto first = load_store(data_);
  auto second = load_store(data_);
  const fs::path one = book("one.m4b", "first recording");
  const fs::path two = book("two.m4b", "second recording");

  ASSERT_TRUE(record_position(*first, one.string(), 10, 100));
  ASSERT_TRUE(record_position(*second, two.string(), 20, 200));
  ASSERT_TRUE(record_position(*first, one.string(), 11, 100));
  // Each change applied to what the file held: both books are in it, and a third instance
  // starting now finds both.
  auto third = load_store(data_);
  EXPECT_EQ(lookup_saved_position(*third, one.string()), 11);
  EXPECT_EQ(lookup_saved_position(*third, two.string()), 20);
  EXPECT_EQ(recent_files(*first, kRecentFilesLimit).size(), 2u);

  // Clearing hides the other instance's books too, and a later recording by it lists only its own.
  ASSERT_TRUE(clear_recent(*second));
  ASSERT_TRUE(record_position(*first, one.string(), 12, 100));
  auto fourth = load_store(data_);
  EXPECT_EQ(recent_files(*fourth, kRecentFilesLimit), std::vector<std::string>{one.string()});
  EXPECT_EQ(lookup_saved_position(*fourth, two.string()), 20);

  // Preferences: each window sends its whole record, and only what it changed is saved, onto
  // what the other saved.
  AppPreferences mine = read_preferences(*first);
  mine.theme = "frappe";
  AppPreferences theirs = read_preferences(*second);
  theirs.seek_forward_sec = 42;
  ASSERT_TRUE(save_preferences(*first, mine));
  ASSERT_TRUE(save_preferences(*second, theirs));
  AppPreferences both = AppPreferences::default_();
  both.theme = "frappe";
  both.seek_forward_sec = 42;
  EXPECT_EQ(read_preferences(*load_store(data_)), both);
  EXPECT_EQ(read_preferences(*second), both);

  // Each page is compared with what it was last given or sent: a page that still shows the old
  // theme keeps the other instance's, and one that was given the new theme can set it back.
  AppPreferences stale = preferences_for_page(*first, "main");
  stale.theme = "latte";
  ASSERT_TRUE(save_preferences(*first, stale, "main"));
  AppPreferences shown = preferences_for_page(*second, "main");
  (void)preferences_for_page(*second, "guide");
  ASSERT_TRUE(save_preferences(*second, theirs, "other"));  // a page given nothing: all it differs in
  EXPECT_EQ(read_preferences(*load_store(data_)).theme, "qm");
  ASSERT_TRUE(save_preferences(*first, stale, "main"));  // nothing changed since: latte is not made again
  EXPECT_EQ(read_preferences(*load_store(data_)).theme, "qm");
  shown.seek_backward_sec = 1;
  ASSERT_TRUE(save_preferences(*second, shown, "main"));  // frappe was given to it, and stays as it was
  EXPECT_EQ(read_preferences(*load_store(data_)).theme, "qm");
  EXPECT_EQ(read_preferences(*load_store(data_)).seek_backward_sec, 1);
  // Only the data files are left behind: each lock file goes with its lock.
  std::vector<std::string> files = files_under(data_);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"history.json", "preferences.json"}));
}

TEST_F(CoreStoreTest, AChangeWhoseSaveFailedIsMadeAgainOntoWhatAnotherInstanceSaved) {
  auto first = load_store(data_);
  auto second = load_store(data_);
  const fs::path one = book("one.m4b", "first recording");
  const fs::path two = book("two.m4b", "second recording");
  const fs::path three = book("three.m4b", "third recording");
  // For a moment folders stand where the first instance saves its files.
  fs::create_directories(data_ / "history.json" / "blocker");
  fs::create_directories(data_ / "preferences.json" / "blocker");
  ASSERT_FALSE(record_position(*first, one.string(), 10, 100));
  AppPreferences mine = read_preferences(*first);
  mine.theme = "latte";
  ASSERT_FALSE(save_preferences(*first, mine));
  fs::remove_all(data_ / "history.json");
  fs::remove_all(data_ / "preferences.json");

  ASSERT_TRUE(record_position(*second, two.string(), 20, 200));
  AppPreferences theirs = read_preferences(*second);
  theirs.seek_backward_sec = 3;
  ASSERT_TRUE(save_preferences(*second, theirs));
  // The first instance's next changes carry what its failed saves left unsaved.
  ASSERT_TRUE(record_position(*first, three.string(), 30, 300));
  mine = read_preferences(*first);
  mine.vu_meter_range_db = 60;
  ASSERT_TRUE(save_preferences(*first, mine));

  auto third = load_store(data_);
  EXPECT_EQ(lookup_saved_position(*third, one.string()), 10);
  EXPECT_EQ(lookup_saved_position(*third, two.string()), 20);
  EXPECT_EQ(lookup_saved_position(*third, three.string()), 30);
  EXPECT_EQ(read_preferences(*third).theme, "latte");
  EXPECT_EQ(read_preferences(*third).seek_backward_sec, 3);
  EXPECT_EQ(read_preferences(*third).vu_meter_range_db, 60u);
  EXPECT_EQ(read_preferences(*first), read_preferences(*third));
}

TEST_F(CoreStoreTest, AChangeWhoseSaveFailedNeverOverwritesAnotherInstancesLaterChange) {
  auto first = load_store(data_);
  auto second = load_store(data_);
  const fs::path one = book("one.m4b", "first recording");
  const fs::path two = book("two.m4b", "second recording");
  ASSERT_TRUE(record_position(*first, one.string(), 10, 100));
  AppPreferences mine = preferences_for_page(*first, "main");
  AppPreferences theirs = preferences_for_page(*second, "main");

  // For a moment the first instance's saves fail: it keeps its changes.
  const auto blocked = [&](const char* name, const std::function<Status()>& change) {
    fs::rename(data_ / name, data_ / (std::string(name) + ".aside"));
    fs::create_directories(data_ / name / "blocker");
    const Status answer = change();
    fs::remove_all(data_ / name);
    fs::rename(data_ / (std::string(name) + ".aside"), data_ / name);
    return answer;
  };
  ASSERT_TRUE(save_preferences(*first, mine, "main"));
  mine.theme = "latte";
  ASSERT_FALSE(blocked("history.json", [&] { return record_position(*first, one.string(), 50, 100); }));
  ASSERT_FALSE(blocked("preferences.json", [&] { return save_preferences(*first, mine, "main"); }));
  // Then the other instance changes the same place and the same preference, and is told so.
  ASSERT_TRUE(record_position(*second, one.string(), 80, 100));
  theirs.theme = "mocha";
  ASSERT_TRUE(save_preferences(*second, theirs, "main"));

  // The first instance's next changes leave the later ones standing, and say so once.
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(record_position(*first, two.string(), 5, 100));
  mine.seek_forward_sec = 42;
  ASSERT_TRUE(save_preferences(*first, mine, "main"));
  ASSERT_TRUE(record_position(*first, two.string(), 6, 100));
  const std::string dropped = " that could not be saved: another instance of the program has changed it since, and "
                              "that change stands.\n";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Dropped a change of the listening place of " + one.string() + " in " + (data_ / "history.json").string() +
                dropped + "Dropped a change of the preference theme in " + (data_ / "preferences.json").string() +
                dropped);
  auto third = load_store(data_);
  EXPECT_EQ(lookup_saved_position(*third, one.string()), 80);
  EXPECT_EQ(lookup_saved_position(*third, two.string()), 6);
  EXPECT_EQ(read_preferences(*third).theme, "mocha");
  EXPECT_EQ(read_preferences(*third).seek_forward_sec, 42);
}

TEST_F(CoreStoreTest, ReadsAnswerWhatAnotherInstanceSavedSince) {
  auto first = load_store(data_);
  auto second = load_store(data_);
  const fs::path one = book("one.m4b", "first recording");
  const fs::path two = book("two.m4b", "second recording");
  ASSERT_TRUE(record_position(*first, one.string(), 10, 100));
  EXPECT_EQ(lookup_saved_position(*second, one.string()), 10);
  EXPECT_EQ(preferences_for_page(*first, "main").theme, "qm");

  ASSERT_TRUE(record_position(*second, one.string(), 80, 100));
  ASSERT_TRUE(record_position(*second, two.string(), 20, 100));
  AppPreferences theirs = preferences_for_page(*second, "main");
  theirs.theme = "mocha";
  ASSERT_TRUE(save_preferences(*second, theirs, "main"));

  EXPECT_EQ(lookup_saved_position(*first, one.string()), 80);
  EXPECT_EQ(recent_files(*first, kRecentFilesLimit).size(), 2u);
  EXPECT_EQ(read_preferences(*first).theme, "mocha");
  EXPECT_EQ(preferences_for_page(*first, "guide").theme, "mocha");
  // Resuming from what was offered records over the later place, not an older one.
  ASSERT_TRUE(record_position(*first, one.string(), 82, 100));
  EXPECT_EQ(lookup_saved_position(*load_store(data_), two.string()), 20);
}

TEST_F(CoreStoreTest, AHistoryLockThatCannotBeHadRefusesTheChangeAndChangesNothing) {
  auto store = load_store(data_);
  store->lock_wait = std::chrono::milliseconds(0);  // the test holds the lock throughout
  const fs::path a = book("a.mp3", "A");
  ASSERT_TRUE(record_position(*store, a.string(), 5, 60));
  const fs::path history = data_ / "history.json";
  const fs::path lock = data_ / ".history.json.ostrel-lock";
  const std::string saved = read(history);
  std::optional<notes::DataFileLock> holder;
  struct Case {
    const char* name;
    std::function<void()> block;
    std::string error;
  };
  const Case cases[] = {
      {"another instance holds it", [&] { holder.emplace(history, std::chrono::milliseconds(0)); },
       history.string() + " is being saved by another instance of the program; try again"},
      {"a FIFO where the lock file goes", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
       "Failed to save " + history.string() + ": " + lock.string() + ": Not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.block();
    EXPECT_EQ(record_position(*store, a.string(), 9, 60).error(), c.error);
    EXPECT_EQ(clear_recent(*store).error(), c.error);
    EXPECT_EQ(read(history), saved);
    EXPECT_EQ(recent_files(*store, kRecentFilesLimit), std::vector<std::string>{a.string()});
    holder.reset();
    fs::remove(lock);
  }
  ASSERT_TRUE(record_position(*store, a.string(), 9, 60));
  EXPECT_EQ(lookup_saved_position(*load_store(data_), a.string()), 9.0);
}

TEST_F(CoreStoreTest, NonFinitePositionsAreRefusedAndChangeNothing) {
  auto store = load_store(data_);
  const fs::path a = book("a.mp3", "A");
  for (double bad : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(record_position(*store, a.string(), bad, 10).error(), "Position and duration must be finite numbers");
    EXPECT_EQ(record_position(*store, a.string(), 1, bad).error(), "Position and duration must be finite numbers");
  }
  EXPECT_FALSE(fs::exists(data_ / "history.json"));
  EXPECT_EQ(lookup_saved_position(*store, a.string()), std::nullopt);
}

TEST_F(CoreStoreTest, RecentListIsTheNewestFive) {
  auto store = load_store(data_);
  {
    auto history = store->history.write();
    for (int i = 0; i < 7; ++i) {
      const std::string fp = "fp" + std::to_string(i);
      (*history)[fp] = PlaybackHistoryEntry{fp, "/book" + std::to_string(i), 1, 2, static_cast<std::uint64_t>(100 + i), true};
    }
  }
  EXPECT_EQ(recent_files(*store, kRecentFilesLimit),
            (std::vector<std::string>{"/book6", "/book5", "/book4", "/book3", "/book2"}));
  EXPECT_TRUE(recent_files(*store, 0).empty());
}

TEST_F(CoreStoreTest, AFailedSaveKeepsTheChangeInMemory) {
  auto store = load_store(data_);
  const fs::path a = book("a.mp3", "A");
  fs::create_directories(data_ / "history.json" / "blocker");  // a folder that cannot be replaced by a file
  const Status s = record_position(*store, a.string(), 42, 60);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Failed to save " + (data_ / "history.json").string() + ": Is a directory (os error 21)");
  EXPECT_EQ(lookup_saved_position(*store, a.string()), 42.0);
  EXPECT_EQ(recent_files(*store, kRecentFilesLimit), std::vector<std::string>{a.string()});

  fs::create_directories(data_ / "preferences.json" / "blocker");
  AppPreferences prefs;
  prefs.theme = "latte";
  EXPECT_EQ(save_preferences(*store, prefs).error(),
            "Failed to save " + (data_ / "preferences.json").string() + ": Is a directory (os error 21)");
  EXPECT_EQ(read_preferences(*store).theme, "latte");
}

TEST_F(CoreStoreTest, PreferencesAndHistoryFilesHaveTheirLayout) {
  auto store = load_store(data_);
  ASSERT_TRUE(clear_recent(*store).ok());
  EXPECT_EQ(read(data_ / "history.json"), "{}");
  const fs::path a = book("a.mp3", "A");
  ASSERT_TRUE(record_position(*store, a.string(), 1.5, 60).ok());
  const std::string text = read(data_ / "history.json");
  const std::string fp = store->history.read()->begin()->first;
  const std::string head = "{\n  \"" + fp + "\": {\n    \"fingerprint\": \"" + fp + "\",\n    \"file_path\": \"" +
                           a.string() + "\",\n    \"last_position\": 1.5,\n    \"duration\": 60.0,\n    \"last_played\": ";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_TRUE(text.ends_with(",\n    \"show_in_recent\": true\n  }\n}")) << text;

  AppPreferences prefs;
  prefs.theme = "frappe";
  ASSERT_TRUE(save_preferences(*store, prefs).ok());
  EXPECT_EQ(read(data_ / "preferences.json"), serialize_preferences_pretty(prefs));
  auto again = load_store(data_);
  EXPECT_EQ(read_preferences(*again).theme, "frappe");
}

}  // namespace
}  // namespace ostrel::core
