// The playback commands through the dispatcher, on the real audio thread with SDL's dummy
// driver and a generated book.

#include <gtest/gtest.h>

#include "command_harness.h"
#include "support/fault_folder.h"
#include "json/writer.h"

namespace ostrel::core::testing {
namespace {

json::Value parsed(const CallOutcome& o) {
  EXPECT_TRUE(o.ok) << o.text;
  Result<json::Value> v = json::parse_text(o.text);
  EXPECT_TRUE(v.ok()) << o.text;
  return v ? *v : json::Value();
}

class CorePlaybackCommands : public ::testing::Test {
 protected:
  std::string load(const std::string& path, double start = 0, double duration = 10) {
    return R"({"filePath":)" + json::quote(path) + R"(,"startTime":)" + json::format_double(start) +
           R"(,"duration":)" + json::format_double(duration) + "}";
  }
  std::string path_arg(const std::string& path) { return R"({"filePath":)" + json::quote(path) + "}"; }
  bool history_written() { return fs::exists(h.data / "history.json"); }

  CommandHarness h;
};

TEST_F(CorePlaybackCommands, WithoutABookPlayAndToggleFailAndNothingIsRecorded) {
  EXPECT_EQ(h.call("play_audio"), reject("No audio track loaded"));
  EXPECT_EQ(h.call("toggle_playback"), reject("No audio track loaded"));
  EXPECT_EQ(h.call("pause_audio"), answer("null"));
  EXPECT_FALSE(history_written());
}

TEST_F(CorePlaybackCommands, LoadAnswersThePausedStatusOrTheOpenError) {
  const std::string book = h.book("tale.wav");
  EXPECT_EQ(h.call("load_track", load(book, 0, 10)),
            answer(R"({"is_playing":false,"current_time":0.0,"duration":10.0,"volume":1.0,"speed":1.0,"current_track":)" +
                   json::quote(book) + R"(,"levels":null})"));
  const CallOutcome missing = h.call("load_track", load((h.root / "gone.wav").string()));
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text.rfind("Cannot open file: ", 0), 0u) << missing.text;
  // Loading records nothing.
  EXPECT_FALSE(history_written());
}

TEST_F(CorePlaybackCommands, PausingRecordsThePositionAndResumingDoesNot) {
  const std::string book = h.book("tale.wav");
  ASSERT_TRUE(h.call("load_track", load(book, 2, 10)).ok);

  EXPECT_EQ(h.call("toggle_playback"), answer("true"));
  EXPECT_FALSE(history_written());
  const json::Value playing = parsed(h.call("get_audio_status"));
  EXPECT_TRUE(playing.find("is_playing")->as_bool());
  EXPECT_TRUE(playing.find("levels")->is_object());

  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(h.call("toggle_playback"), answer("false"));
  const json::Value paused = parsed(h.call("get_audio_status"));
  EXPECT_TRUE(paused.find("levels")->is_null());
  const double at = paused.find("current_time")->as_double();
  EXPECT_GT(at, 2.0);
  // The position recorded is the one after the pause.
  EXPECT_EQ(h.call("get_saved_position", path_arg(book)), answer(json::format_double(at)));
  EXPECT_EQ(h.call("get_recent_files"), answer("[" + json::quote(book) + "]"));

  // Pausing a paused book records it again: it is back on the cleared recent list.
  ASSERT_EQ(h.call("clear_recent_files"), answer("null"));
  EXPECT_EQ(h.call("get_recent_files"), answer("[]"));
  EXPECT_EQ(h.call("pause_audio"), answer("null"));
  EXPECT_EQ(h.call("get_recent_files"), answer("[" + json::quote(book) + "]"));
}

TEST_F(CorePlaybackCommands, AFailedRecordOfAPauseIsNotAnsweredButSaidOnceOnStandardError) {
  const std::string book = h.book("tale.wav");
  ASSERT_TRUE(h.call("load_track", load(book, 1, 10)).ok);
  // A folder left at the history's lock path makes every recording fail.
  const fs::path history = h.data / "history.json";
  const fs::path lock = h.data / ".history.json.ostrel-lock";
  fs::create_directories(lock);
  const std::string failure =
      "Failed to save " + history.string() + ": " + lock.string() + ": Is a directory (os error 21)";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(h.call("save_playback_position", R"({"filePath":)" + json::quote(book) + R"(,"position":1,"duration":10})"),
            reject(failure));
  EXPECT_EQ(h.call("toggle_playback"), answer("true"));
  EXPECT_EQ(h.call("toggle_playback"), answer("false"));
  EXPECT_EQ(h.call("pause_audio"), answer("null"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Could not save the playback position of " + book + ": " + failure + "\n");

  // Once a recording succeeds, the next failure is said again.
  fs::remove(lock);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(h.call("pause_audio"), answer("null"));
  fs::create_directories(lock);
  EXPECT_EQ(h.call("pause_audio"), answer("null"));
  EXPECT_EQ(h.call("pause_audio"), answer("null"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Could not save the playback position of " + book + ": " + failure + "\n");
}

TEST_F(CorePlaybackCommands, VolumeSpeedAndSeeksAreClampedByTheAudioThread) {
  const std::string book = h.book("tale.wav");
  ASSERT_TRUE(h.call("load_track", load(book, 0, 10)).ok);
  struct Case {
    const char* command;
    const char* payload;
    const char* key;
    const char* shown;
  };
  const Case kCases[] = {
      {"set_audio_volume", R"({"volume":1.5})", "volume", "1.0"},
      {"set_audio_volume", R"({"volume":0.8})", "volume", "0.8"},
      {"set_audio_volume", R"({"volume":-2})", "volume", "0.0"},
      {"set_audio_speed", R"({"speed":5})", "speed", "3.0"},
      {"set_audio_speed", R"({"speed":0.1})", "speed", "0.25"},
      {"set_audio_speed", R"({"speed":1e300})", "speed", "3.0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(h.call(c.command, c.payload), answer("null"));
    EXPECT_EQ(json::write_compact(*parsed(h.call("get_audio_status")).find(c.key)), c.shown);
  }
  EXPECT_EQ(h.call("seek_audio_to", R"({"seconds":99})"), answer("10.0"));
  EXPECT_EQ(h.call("seek_audio_to", R"({"seconds":3})"), answer("3.0"));
  EXPECT_EQ(h.call("seek_audio_relative", R"({"deltaSeconds":-10})"), answer("0.0"));
  // The page never calls play_audio, but it works.
  EXPECT_EQ(h.call("play_audio"), answer("null"));
  EXPECT_TRUE(parsed(h.call("get_audio_status")).find("is_playing")->as_bool());
}

// The length a load goes by is the listed one while the file is the one scanned; a file written
// anew under the same name since its scan (longer or shorter) is measured again, and the status
// gives the page the length the book has now.
TEST_F(CorePlaybackCommands, ALoadOfAFileChangedSinceItsScanGoesByTheLengthItHasNow) {
  struct Case {
    const char* name;
    std::optional<double> rewritten;  // the file's new length; nullopt: left as scanned
    double listed;
    double shown;
  };
  const Case kCases[] = {
      {"unchanged.wav", std::nullopt, 7.0, 7.0},
      {"longer.wav", 9.0, 4.0, 9.0},
      {"shorter.wav", 2.0, 4.0, 2.0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string book = h.book(c.name, 4);
    const json::Value scanned = parsed(h.call("scan_track_metadata", path_arg(book)));
    ASSERT_TRUE(scanned.is_object());
    EXPECT_EQ(scanned.find("duration")->as_double(), 4.0);
    if (c.rewritten) write_wav(book, *c.rewritten);
    const json::Value loaded = parsed(h.call("load_track", load(book, 0, c.listed)));
    ASSERT_TRUE(loaded.is_object());
    EXPECT_EQ(loaded.find("duration")->as_double(), c.shown);
    EXPECT_EQ(parsed(h.call("get_audio_status")).find("duration")->as_double(), c.shown);
  }
}

// A book on a folder that does not answer (a network share, a USB disk) holds only its own
// calls: the window's thread answers a status, a time text and the current book's pause at
// once, a load under way shows its target, and the book's load and seek answer in order.
TEST_F(CorePlaybackCommands, WhileABookIsReadTheWindowsThreadAnswersEveryOtherCall) {
  test_support::FaultFolder folder;
  if (!folder.mounted()) GTEST_SKIP() << folder.why_not();
  write_wav(folder.backing() / "slow.wav", 10);
  const std::string slow = (folder.path() / "slow.wav").string();
  const std::string current = h.book("current.wav");
  ASSERT_TRUE(h.call("load_track", load(current, 0, 10)).ok);
  ASSERT_EQ(h.call("toggle_playback"), answer("true"));

  folder.hold_reads("slow.wav");
  CommandHarness::Sent scan = h.send("scan_track_metadata", path_arg(slow));
  for (int i = 0; i < 4000 && !folder.read_held(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(folder.read_held());
  const json::Value playing = parsed(h.call("get_audio_status"));
  ASSERT_TRUE(playing.is_object());
  EXPECT_TRUE(playing.find("is_playing")->as_bool());
  EXPECT_EQ(playing.find("current_track")->as_string(), current);
  EXPECT_EQ(h.call("format_time_string", R"({"seconds":90})"), answer(R"("00:01:30")"));
  EXPECT_EQ(h.call("toggle_playback"), answer("false"));

  CommandHarness::Sent loading = h.send("load_track", load(slow, 3, 10));
  CommandHarness::Sent seeking = h.send("seek_audio_to", R"({"seconds":5})");
  // The load reaches the audio thread a moment after its call; from then on the status shows it.
  json::Value pending;
  for (int i = 0; i < 4000; ++i) {
    pending = parsed(h.call("get_audio_status"));
    ASSERT_TRUE(pending.is_object());
    if (pending.find("current_track")->as_string() == slow) break;
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(pending.find("current_track")->as_string(), slow);
  EXPECT_EQ(pending.find("current_time")->as_double(), 3.0);
  EXPECT_EQ(scan.answer.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(loading.answer.wait_for(0s), std::future_status::timeout);

  folder.release_reads();
  ASSERT_EQ(scan.answer.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(scan.answer.get().ok);
  ASSERT_EQ(loading.answer.wait_for(20s), std::future_status::ready);
  ASSERT_EQ(seeking.answer.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(loading.answer.get().ok);
  EXPECT_EQ(seeking.answer.get(), answer("5.0"));
  EXPECT_EQ(parsed(h.call("get_audio_status")).find("current_time")->as_double(), 5.0);
}

// Harnesses one after another in one process, as the binary runs them: the dummy driver opens
// one device at a time, so each must have closed its device before the next one loads a book.
TEST(CoreCommandHarness, EachReleasesTheAudioDeviceBeforeTheNextOpensIt) {
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    CommandHarness h;
    const std::string book = h.book("tale.wav");
    const CallOutcome loaded =
        h.call("load_track", R"({"filePath":)" + json::quote(book) + R"(,"startTime":0,"duration":10})");
    EXPECT_TRUE(loaded.ok) << loaded.text;
  }
}

}  // namespace
}  // namespace ostrel::core::testing
