// ostrel-invoke as a user runs it: one command per run, the outcome as the last line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "subprocess.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
  std::string last_line;
  int exit_code = -1;
};

// Runs the tool (or `program`) through the shell; arguments are passed as given (quote them).
ToolRun invoke(const std::string& arguments, const std::string& program = OSTREL_INVOKE) {
  const std::string out = testing::command_output(program + " " + arguments + " 2>/dev/null; echo \"exit=$?\"");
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

// One run of the tool as a child process, its output read through pipes.
class ToolProcess {
 public:
  ToolProcess(const fs::path& folder, const std::string& command, const std::string& args) {
    int out[2];
    int err[2];
    if (::pipe(out) != 0) return;
    if (::pipe(err) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::string program = OSTREL_INVOKE;
    std::string folder_text = folder.string();
    std::string command_text = command;
    std::string args_text = args;
    char* argv[] = {program.data(), folder_text.data(), command_text.data(), args_text.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;
  ~ToolProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {out_, err_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  pid_t pid() const { return pid_; }
  // Reads both streams to their end and waits for the process; `out` and `err` hold them.
  void finish() {
    std::thread errors([this] { err = drain(err_); });
    out = drain(out_);
    errors.join();
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  std::string out;
  std::string err;

 private:
  static std::string drain(int& fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    if (fd >= 0) ::close(fd);
    fd = -1;
    return text;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

// One run of the tool, as a second instance of the program would make it; with `kill_after`,
// it is killed with SIGKILL that long after its start (whatever it is doing then). Answers
// whether the command's success reached the output: an acknowledged change.
bool acknowledged(const fs::path& folder, const std::string& command, const std::string& args,
                  std::optional<std::chrono::microseconds> kill_after) {
  ToolProcess run(folder, command, args);
  if (run.pid() <= 0) return false;
  if (kill_after) {
    std::this_thread::sleep_for(*kill_after);  // a random moment of its run, not a wait for it
    ::kill(run.pid(), SIGKILL);
  }
  run.finish();
  return run.out.find("answer: ") != std::string::npos;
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

// Holds the lock of a data file the way another instance of the program does: flock on the
// lock file beside it, released when this ends.
class HeldLock {
 public:
  explicit HeldLock(const fs::path& lock_file)
      : fd_(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  ~HeldLock() { release(); }
  bool held() const { return held_; }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool held_ = false;
};

// Whether process `pid` has `path` open (as its lock file, say).
bool has_open(pid_t pid, const fs::path& path) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code ignored;
    const fs::path target = fs::read_symlink(entry.path(), ignored);
    if (target == path || target.string() == path.string() + " (deleted)") return true;
  }
  return false;
}

// A data folder with one book whose notes file exists; answers the notes file.
fs::path book_with_notes_file(const fs::path& data, const std::string& book) {
  std::ofstream(book, std::ios::binary) << "recording " << book;
  EXPECT_TRUE(acknowledged(data, "add_track_note", R"({"note":)" + note_json("first", book, 1) + "}", std::nullopt));
  for (const auto& entry : fs::directory_iterator(data / "corrections")) return entry.path();
  return {};
}

fs::path lock_file_of(const fs::path& file) {
  return file.parent_path() / ("." + file.filename().string() + ".ostrel-lock");
}

TEST_F(CoreInvokeTool, ADamagedNotesFileReadByOneInstanceWhileAnotherSavesKeepsItsBytes) {
  // The first instance reads the damaged file without its lock and is about to set it aside;
  // before it has the lock, the second sets the file aside itself and saves a new note. The
  // first is stopped at that moment, so the order is certain.
  const fs::path data = root_ / "data";
  const std::string book = (root_ / "book.m4b").string();
  const fs::path notes = book_with_notes_file(data, book);
  ASSERT_FALSE(notes.empty());
  const std::string damaged = "{\"notes\": [ damaged";
  std::ofstream(notes, std::ios::binary | std::ios::trunc) << damaged;

  HeldLock held(lock_file_of(notes));
  ASSERT_TRUE(held.held());
  ToolProcess reader(data, "get_track_notes", "{\"filePath\":" + quoted(book) + "}");
  ASSERT_GT(reader.pid(), 0);
  // It has read the file and opened the lock file: it waits for the lock.
  while (!has_open(reader.pid(), lock_file_of(notes))) {
    int status = 0;
    ASSERT_EQ(::waitpid(reader.pid(), &status, WNOHANG), 0) << "ended before it waited for the lock";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(::kill(reader.pid(), SIGSTOP), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(reader.pid(), &status, WUNTRACED), reader.pid());
  ASSERT_TRUE(WIFSTOPPED(status));
  held.release();

  ToolProcess writer(data, "add_track_note", R"({"note":)" + note_json("second", book, 2) + "}");
  writer.finish();
  EXPECT_EQ(writer.out, "answer: null\n");
  ASSERT_EQ(::kill(reader.pid(), SIGCONT), 0);
  reader.finish();

  // The reader found the writer's file in place of the one it read, and left it alone.
  EXPECT_NE(reader.out.find(R"("id":"second")"), std::string::npos) << reader.out;
  EXPECT_NE(invoke(folder("data") + " get_track_notes '{\"filePath\":" + quoted(book) + "}'").last_line.find(
                R"("id":"second")"),
            std::string::npos);
  // The damaged bytes are under the backup name the writer reported.
  const std::size_t named = writer.err.find(". Moved it to ");
  ASSERT_NE(named, std::string::npos) << writer.err;
  const std::string backup = writer.err.substr(named + 14, writer.err.find(" and starting fresh.") - named - 14);
  EXPECT_EQ(test_support::read_file(backup), damaged);
  EXPECT_EQ(reader.err, "");
}

TEST_F(CoreInvokeTool, ALockThatCannotBeHadAnswersTheChangeAndChangesNothing) {
  const fs::path data = root_ / "data";
  const std::string book = (root_ / "book.m4b").string();
  const fs::path notes = book_with_notes_file(data, book);
  ASSERT_FALSE(notes.empty());
  const fs::path history = data / "history.json";
  const std::string save_position =
      "save_playback_position '{\"filePath\":" + quoted(book) + ",\"position\":7,\"duration\":100}'";
  const std::string add_note = "add_track_note '{\"note\":" + note_json("later", book, 5) + "}'";
  struct Case {
    const char* name;
    fs::path lock_of;
    bool fifo;  // else held by the test, as a stopped or hung instance would hold it
    std::string command;
    std::string answer;
  };
  const std::string busy = " is being saved by another instance of the program; try again";
  const Case cases[] = {
      {"a FIFO at the history's lock", history, true, save_position,
       "reject: Failed to save " + history.string() + ": " + lock_file_of(history).string() + ": Not a regular file"},
      {"a FIFO at a notes file's lock", notes, true, add_note,
       "reject: Failed to save " + notes.string() + ": " + lock_file_of(notes).string() + ": Not a regular file"},
      {"the history's lock held", history, false, save_position, "reject: " + history.string() + busy},
      {"a notes file's lock held", notes, false, add_note, "reject: " + notes.string() + busy},
  };
  const std::string notes_before = test_support::read_file(notes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<HeldLock> held;
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(lock_file_of(c.lock_of).c_str(), 0600), 0);
    } else {
      held.emplace(lock_file_of(c.lock_of));
      ASSERT_TRUE(held->held());
    }
    // The limit only keeps a hung tool from holding up the suite; the tool answers well before.
    EXPECT_EQ(invoke("--kill-after=5 60 " + std::string(OSTREL_INVOKE) + " " + folder("data") + " " + c.command,
                     "timeout")
                  .last_line,
              c.answer);
    EXPECT_EQ(test_support::read_file(notes), notes_before);
    EXPECT_FALSE(fs::exists(history));
    held.reset();
    fs::remove(lock_file_of(c.lock_of));
  }
  // Once the way is clear, both changes are made.
  EXPECT_EQ(invoke(folder("data") + " " + save_position).last_line, "answer: null");
  EXPECT_EQ(invoke(folder("data") + " " + add_note).last_line, "answer: null");
}

}  // namespace
}  // namespace ostrel
