// ostrel-invoke as a user runs it: one command per run, the outcome as the last line.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <random>
#include <string>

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

}  // namespace
}  // namespace ostrel
