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

#include "notes/file_store.h"
#include "notes/records.h"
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
  ASSERT_TRUE(save_json_atomic(path, all[0]));

  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_us(0, 6000);
  std::set<std::string> seen;
  constexpr int kKills = 220;
  for (int kill_count = 0; kill_count < kKills; ++kill_count) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (std::size_t i = static_cast<std::size_t>(kill_count);; ++i) {
        (void)save_json_atomic(path, all[i % all.size()]);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    const std::string text = testing::read_file(path);
    ASSERT_TRUE(texts.contains(text)) << "after kill " << kill_count << ": " << text.size() << " bytes";
    const auto parsed = json::from_text<CorrectionsFile>(text);
    ASSERT_TRUE(parsed) << parsed.error();
    seen.insert(text);
  }
  // The kills landed while the child was saving, not only before it began.
  EXPECT_GE(seen.size(), 3u);
}

}  // namespace
}  // namespace ostrel::notes
