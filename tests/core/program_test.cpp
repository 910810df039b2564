// The program as a user starts it: the real executable in a child process.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "subprocess.h"
#include "support/temp_dir.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CoreProgramTest : public ::testing::Test {
 protected:
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root_)) out.push_back(fs::relative(e.path(), root_).string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // A folder of this test alone: other runs of the suite (another build's) may run at once.
  const test_support::TempDir dir_;
  const fs::path root_ = dir_.path();
};

TEST_F(CoreProgramTest, WithoutADisplayItEndsWith101HavingCreatedOnlyTheTwoFolders) {
  testing::Child child(OSTREL_PROGRAM, {{"DISPLAY", std::nullopt},
                                        {"WAYLAND_DISPLAY", std::nullopt},
                                        {"XDG_DATA_HOME", root_.string()},
                                        {"SDL_AUDIODRIVER", "dummy"}});
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.wait_for(30s), 101);
  EXPECT_EQ(entries(), (std::vector<std::string>{"com.tarnhold.app", "com.tarnhold.app/corrections"}));
}

}  // namespace
}  // namespace ostrel
