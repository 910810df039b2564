// A save interrupted at any moment leaves either an old or a new file, never a broken one.
// The child is killed with SIGKILL, so nothing of it gets to clean up; the file system's own
// order of operations (write, flush, rename) is all that protects the file.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "store/file_store.h"
#include "notes/records.h"
#include "platform/platform.h"
#include "notes_test_util.h"

namespace ostrel::notes {
namespace {

// Versions of very different lengths, so that a torn or mixed write could not pass for one.
std::vector<CorrectionsFile> versions() {
  std::vector<CorrectionsFile> out;
  for (int v = 0; v < 6; ++v) {
    CorrectionsFile file{"ostrel-corrections", 1, {"fp" + std::to_string(v), "book.m4b", 100, "/b"}, {}};
    for (int n = 0; n < (v * 37) % 160 + 1; ++n) {
      file.notes.push_back({"n" + std::to_string(n), "/b", "", "", n * 1.25, "00:00:01",
                            std::string(static_cast<std::size_t>(n % 50 + v * 20), static_cast<char>('a' + v)),
                            static_cast<std::uint64_t>(n)});
    }
    out.push_back(std::move(file));
  }
  return out;
}

TEST(NotesCrash, FileSurvivesSigkillDuringSaves) {
  testing::TempDir dir;
  const auto path = dir / "corrections" / "book.json";
  const std::vector<CorrectionsFile> all = versions();
  std::set<std::string> texts;
  for (const CorrectionsFile& v : all) texts.insert(json::to_pretty(v));
  ASSERT_TRUE(store::save_json_atomic(path, all[0]));

  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_us(0, 3000);
  std::uniform_int_distribution<int> saves(0, 3);
  std::set<std::string> seen;
  int interrupted = 0;  // kills that caught a save between creating its temporary file and the rename
  std::size_t files_before = 1;
  constexpr int kKills = 220;
  for (int kill_count = 0; kill_count < kKills; ++kill_count) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // One byte when it starts and one after each finished save, so the parent can let a
      // chosen number of saves finish before the kill, however busy the machine is.
      (void)!::write(ready[1], "r", 1);
      // Bounded, so a child whose parent failed before the kill does not run on for ever.
      for (std::size_t i = static_cast<std::size_t>(kill_count); i < 100000u; ++i) {
        (void)store::save_json_atomic(path, all[i % all.size()]);
        (void)!::write(ready[1], "s", 1);
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    // The start byte, then 0 to 3 finished saves, then a random moment inside the next one.
    const int finished_saves = saves(random);
    bool running = true;
    for (int b = 0; b <= finished_saves && running; ++b) {
      char byte = 0;
      running = ::read(ready[0], &byte, 1) == 1;
    }
    if (running) std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    ::close(ready[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    const std::string text = testing::read_file(path);
    ASSERT_TRUE(texts.contains(text)) << "after kill " << kill_count << ": " << text.size() << " bytes";
    const auto parsed = json::from_text<CorrectionsFile>(text);
    ASSERT_TRUE(parsed) << parsed.error();
    seen.insert(text);
    // Each save writes a temporary file of its own, which a kill leaves behind until the next save.
    const std::size_t files = testing::entries(path.parent_path()).size();
    if (files > files_before) ++interrupted;
    files_before = files;
  }
  // The kills landed while the child was saving, not only before it began.
  EXPECT_GE(seen.size(), 3u);
  EXPECT_GT(interrupted, 0);
  ASSERT_TRUE(store::save_json_atomic(path, all[0]));
  EXPECT_EQ(testing::entries(path.parent_path()), std::vector<std::string>{"book.json"});
}

// A writer in a child process, stopped part-way through a save of `text` to `path`: its
// temporary file exists, holds half of the text and is locked. It goes on when `go` is
// readable (never, when it is -1).
pid_t writer_stopped_part_way(const std::filesystem::path& path, const std::string& text, int go) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    const std::error_code error = platform::replace_file_durably(path, text, [&] {
      (void)!::write(ready[1], "w", 1);
      char byte = 0;
      if (go < 0) {
        for (;;) ::pause();
      }
      (void)!::read(go, &byte, 1);
    });
    ::_exit(error ? 1 : 0);
  }
  ::close(ready[1]);
  char byte = 0;
  const bool stopped = child > 0 && ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  return stopped ? child : -1;
}

TEST(NotesCrash, NextSaveRemovesWhatKilledWritersLeftButNotALiveWritersFile) {
  testing::TempDir dir;
  const auto path = dir / "book.json";
  const std::vector<CorrectionsFile> all = versions();
  ASSERT_TRUE(store::save_json_atomic(path, all[0]));
  // Other files of the folder, and other targets' leftovers, are none of this save's business.
  testing::write_file(dir / ".other.json.ostrel-save.0123456789abcdef.tmp", "another target's");
  testing::write_file(dir / ".book.json.ostrel-save.mine.tmp", "not a name a save makes");

  constexpr int kKills = 20;
  for (int k = 0; k < kKills; ++k) {
    const pid_t child = writer_stopped_part_way(path, json::to_pretty(all[1 + k % 5]), -1);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    // The kill left a partial copy of the notes; the killed save's own start removed the one
    // the kill before left.
    ASSERT_EQ(testing::entries(dir.path()).size(), 4u) << "after kill " << k;
  }
  EXPECT_EQ(testing::read_file(path), json::to_pretty(all[0]));

  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const std::string live_text = json::to_pretty(all[4]);
  const pid_t live = writer_stopped_part_way(path, live_text, go[0]);
  ASSERT_GT(live, 0);
  ASSERT_TRUE(store::save_json_atomic(path, all[2]));
  EXPECT_EQ(testing::read_file(path), json::to_pretty(all[2]));
  std::vector<std::string> left = testing::entries(dir.path());
  ASSERT_EQ(left.size(), 4u);
  EXPECT_TRUE(left[0].starts_with(".book.json.ostrel-save.") && left[0].ends_with(".tmp")) << left[0];  // the live writer's
  EXPECT_EQ(left[1], ".book.json.ostrel-save.mine.tmp");
  EXPECT_EQ(left[2], ".other.json.ostrel-save.0123456789abcdef.tmp");
  EXPECT_EQ(left[3], "book.json");

  // The live writer goes on and finishes its save.
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(live, &status, 0), live);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(go[0]);
  ::close(go[1]);
  EXPECT_EQ(testing::read_file(path), live_text);
  EXPECT_EQ(testing::entries(dir.path()),
            (std::vector<std::string>{".book.json.ostrel-save.mine.tmp", ".other.json.ostrel-save.0123456789abcdef.tmp",
                                      "book.json"}));
}

}  // namespace
}  // namespace ostrel::notes
