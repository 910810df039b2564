// ostrel-invoke as a user runs it: one command per run, the outcome as the last line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "subprocess.h"
#include "support/temp_dir.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
  std::string last_line;
  int exit_code = -1;
};

// Runs the tool through the shell; arguments are passed as given (quote them).
ToolRun invoke(const std::string& arguments) {
  const std::string out = testing::command_output(std::string(OSTREL_INVOKE) + " " + arguments +
                                                  " 2>/dev/null; echo \"exit=$?\"");
  ToolRun run;
  const std::size_t exit_at = out.rfind("exit=");
  if (exit_at == std::string::npos) return run;
  run.exit_code = std::stoi(out.substr(exit_at + 5));
  std::string lines = out.substr(0, exit_at);
  if (!lines.empty() && lines.back() == '\n') lines.pop_back();
  run.last_line = lines.substr(lines.rfind('\n') == std::string::npos ? 0 : lines.rfind('\n') + 1);
  return run;
}

class CoreInvokeTool : public ::testing::Test {
 protected:
  std::string folder(const std::string& name) const { return "'" + (root_ / name).string() + "'"; }
  const test_support::TempDir dir_;
  const fs::path root_ = dir_.path();
};

TEST_F(CoreInvokeTool, AnswersAndRejectionsAreTheLastLineWithTheirExitCodes) {
  const ToolRun status = invoke(folder("a") + " get_audio_status");
  EXPECT_EQ(status.last_line,
            R"(answer: {"is_playing":false,"current_time":0.0,"duration":0.0,"volume":1.0,"speed":1.0,)"
            R"("current_track":null,"levels":null})");
  EXPECT_EQ(status.exit_code, 0);
  // The data folder is the one given, created when missing.
  EXPECT_TRUE(fs::is_directory(root_ / "a" / "corrections"));

  const ToolRun unknown = invoke(folder("b") + " Load_Track");
  EXPECT_EQ(unknown.last_line, "reject: Command Load_Track not found");
  EXPECT_EQ(unknown.exit_code, 1);

  const ToolRun folder_answer = invoke(folder("b") + " get_data_folder");
  EXPECT_EQ(folder_answer.last_line, "answer: \"" + (root_ / "b").string() + "\"");

  const ToolRun bad = invoke(folder("b") + " seek_audio_to '{\"seconds\":\"x\"}'");
  EXPECT_EQ(bad.last_line,
            "reject: invalid args `seconds` for command `seek_audio_to`: invalid type: string \"x\", expected f64");
  EXPECT_EQ(bad.exit_code, 1);

  // No display: a window cannot be built, and there is no guide window to close.
  const ToolRun guide = invoke(folder("b") + " open_users_guide");
  EXPECT_EQ(guide.last_line.rfind("reject: ", 0), 0u) << guide.last_line;
  EXPECT_EQ(invoke(folder("b") + " close_users_guide").last_line, "answer: null");
  EXPECT_EQ(invoke(folder("b") + " quit_app").last_line, "answer: null");
}

TEST_F(CoreInvokeTool, StatePersistsBetweenRunsThroughTheDataFolder) {
  ASSERT_EQ(invoke(folder("d") + " update_app_preferences "
                                 "'{\"prefs\":{\"seek_backward_sec\":1,\"seek_forward_sec\":2,\"theme\":\"frappe\","
                                 "\"auto_save_interval_sec\":3}}'")
                .last_line,
            "answer: null");
  const ToolRun prefs = invoke(folder("d") + " get_app_preferences");
  EXPECT_NE(prefs.last_line.find("\"theme\":\"frappe\""), std::string::npos) << prefs.last_line;
}

// A JSON string of `text` (plain ASCII without quotes or backslashes, as the tests below use).
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string note_json(const std::string& id, const std::string& book, int timestamp) {
  return R"({"id":)" + quoted(id) + R"(,"track_path":)" + quoted(book) + R"(,"page":"1","line":"2","timestamp":)" +
         std::to_string(timestamp) + R"(,"formatted_time":"00:00:01","text":"A correction of ordinary length.",)" +
         R"("created_at":1})";
}

// One run of the tool, as a second instance of the program would make it; with `kill_after`,
// it is killed with SIGKILL that long after its start (whatever it is doing then). Answers
// whether the command's success reached the output: an acknowledged change.
bool acknowledged(const fs::path& folder, const std::string& command, const std::string& args,
                  std::optional<std::chrono::microseconds> kill_after) {
  int out[2];
  if (::pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string program = OSTREL_INVOKE;
  std::string folder_text = folder.string();
  std::string command_text = command;
  std::string args_text = args;
  char* argv[] = {program.data(), folder_text.data(), command_text.data(), args_text.data(), nullptr};
  pid_t child = -1;
  const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return false;
  }
  if (kill_after) {
    std::this_thread::sleep_for(*kill_after);  // a random moment of its run, not a wait for it
    ::kill(child, SIGKILL);
  }
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return text.find("answer: ") != std::string::npos;
}

TEST_F(CoreInvokeTool, TwoInstancesOnOneDataFolderLoseNoAcknowledgedNoteOrPosition) {
  // Two instances of the program change one long book's notes and each its own book's position
  // at once; the second is killed at random moments. Every change that was answered stays.
  const fs::path data = root_ / "data";
  const std::string shared_book = (root_ / "shared.m4b").string();
  const std::string own_books[2] = {(root_ / "first.m4b").string(), (root_ / "second.m4b").string()};
  for (const std::string& book : {shared_book, own_books[0], own_books[1]}) {
    std::ofstream(book, std::ios::binary) << "recording " << book;
  }
  // A long book, so that each instance's read, change and write of its file takes a while.
  constexpr int kExisting = 3000;
  {
    std::ofstream incoming(root_ / "existing.json", std::ios::binary);
    incoming << R"({"format":"ostrel-corrections","version":1,"book":{"fingerprint":"x","file_name":"shared.m4b",)"
             << R"("file_size":1,"last_known_path":""},"notes":[)";
    for (int i = 0; i < kExisting; ++i) incoming << (i > 0 ? "," : "") << note_json("old-" + std::to_string(i), "", i);
    incoming << "]}";
  }
  ASSERT_TRUE(acknowledged(data, "import_corrections_file",
                           R"({"trackPath":)" + quoted(shared_book) + R"(,"srcPath":)" +
                               quoted((root_ / "existing.json").string()) + "}",
                           std::nullopt));

  constexpr int kRuns = 10;
  struct Instance {
    std::vector<std::string> acknowledged_notes;
    std::vector<int> acknowledged_positions;
    int killed = 0;
  };
  Instance instances[2];
  const auto run_instance = [&](int which) {
    Instance& me = instances[which];
    std::mt19937 random(static_cast<unsigned>(1234 + which));
    std::uniform_int_distribution<int> delay_us(0, 600'000);
    std::bernoulli_distribution kill_this_run(which == 1 ? 0.4 : 0.0);
    for (int i = 0; i < kRuns; ++i) {
      const bool note_run = i % 3 != 2;
      std::optional<std::chrono::microseconds> kill_after;
      if (kill_this_run(random)) {
        kill_after = std::chrono::microseconds(delay_us(random));
        ++me.killed;
      }
      if (note_run) {
        const std::string id = (which == 0 ? "first-" : "second-") + std::to_string(i);
        if (acknowledged(data, "add_track_note", R"({"note":)" + note_json(id, shared_book, kExisting + i) + "}",
                         kill_after)) {
          me.acknowledged_notes.push_back(id);
        }
      } else if (acknowledged(data, "save_playback_position",
                              R"({"filePath":)" + quoted(own_books[which]) + R"(,"position":)" +
                                  std::to_string(i) + R"(,"duration":100})",
                              kill_after)) {
        me.acknowledged_positions.push_back(i);
      }
    }
  };
  std::thread second([&] { run_instance(1); });
  run_instance(0);
  second.join();

  const ToolRun notes = invoke(folder("data") + " get_track_notes '{\"filePath\":" + quoted(shared_book) + "}'");
  ASSERT_EQ(notes.exit_code, 0) << notes.last_line.substr(0, 200);
  const auto count = [&](const std::string& id) {
    const std::string key = R"("id":)" + quoted(id) + ",";
    std::size_t found = 0;
    for (std::size_t at = notes.last_line.find(key); at != std::string::npos; at = notes.last_line.find(key, at + 1)) {
      ++found;
    }
    return found;
  };
  int old_kept = 0;
  for (int i = 0; i < kExisting; ++i) old_kept += count("old-" + std::to_string(i)) == 1 ? 1 : 0;
  EXPECT_EQ(old_kept, kExisting);
  for (const Instance& instance : instances) {
    for (const std::string& id : instance.acknowledged_notes) EXPECT_EQ(count(id), 1u) << id;
  }
  // The first instance is never killed: its last recording is the one kept. The second's may be
  // a later one that was made but not answered before the kill.
  ASSERT_FALSE(instances[0].acknowledged_positions.empty());
  EXPECT_EQ(invoke(folder("data") + " get_saved_position '{\"filePath\":" + quoted(own_books[0]) + "}'").last_line,
            "answer: " + std::to_string(instances[0].acknowledged_positions.back()) + ".0");
  if (!instances[1].acknowledged_positions.empty()) {
    const std::string saved =
        invoke(folder("data") + " get_saved_position '{\"filePath\":" + quoted(own_books[1]) + "}'").last_line;
    ASSERT_EQ(saved.rfind("answer: ", 0), 0u) << saved;
    EXPECT_GE(std::stod(saved.substr(8)), instances[1].acknowledged_positions.back()) << saved;
  }
  // Both instances did their part, and some runs were cut short.
  EXPECT_FALSE(instances[0].acknowledged_notes.empty());
  EXPECT_FALSE(instances[1].acknowledged_notes.empty());
  EXPECT_GT(instances[1].killed, 0);
}

}  // namespace
}  // namespace ostrel
