// The users' guide: the text's lookup over folder trees, and the guide window's commands on
// the window layer without a display.

#include <gtest/gtest.h>

#include <algorithm>

#include "command_harness.h"
#include "core/theme.h"
#include "core/users_guide.h"
#include "json/writer.h"
#include "support/temp_dir.h"

namespace ostrel::core::testing {
namespace {

class CoreGuideLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    // root/a1/a2/.../a8/bin/ostrel: bin is the executable's folder, a8 one level above it.
    fs::path folder = root_;
    // Builds root/a1/.../a8, so above(8) is a1 and above(9) would be the temp root itself.
    for (int i = 1; i <= 8; ++i) folder /= "a" + std::to_string(i);
    exe_ = folder / "bin" / "ostrel";
    fs::create_directories(exe_.parent_path());
    // The resources folder exists so that lookup(true) can offer it as an extra candidate ahead of
    // the executable's folders.
    fs::create_directories(root_ / "resources");
  }
  // The folder `levels` above the executable's folder (0: its own folder).
  fs::path above(int levels) const {
    // For example, above(2) starts at bin, then steps to a8 and a7, and answers a7.
    fs::path p = exe_.parent_path();
    for (int i = 0; i < levels; ++i) p = p.parent_path();
    return p;
  }
  // Writes the bytes in binary mode, so a byte-order mark, CR LF or invalid UTF-8 reach the file
  // unchanged for the reader to judge.
  static void put_guide(const fs::path& folder, std::string_view text) {
    fs::create_directories(folder / "users_guide");
    std::ofstream(folder / "users_guide" / "users_guide.md", std::ios::binary) << text;
  }
  Result<std::string> lookup(bool with_resources = false) const {
    // The optional resources folder goes first; read_users_guide answers from the first candidate
    // whose users_guide/users_guide.md exists.
    return read_users_guide(users_guide_candidates(
        with_resources ? std::optional<fs::path>(root_ / "resources") : std::nullopt, exe_));
  }

  // dir_ is declared before root_, so the temp folder exists before root_ is initialised from its
  // path.
  const test_support::TempDir dir_;
  const fs::path root_ = dir_.path();
  fs::path exe_;
};

TEST_F(CoreGuideLookup, SevenFoldersAboveTheExecutableAreSearchedButNotEight) {
  // Eight candidates are bin and the seven folders above it; the resources folder adds one, making
  // nine.
  EXPECT_EQ(users_guide_candidates(std::nullopt, exe_).size(), 8u);
  EXPECT_EQ(users_guide_candidates(root_ / "resources", exe_).size(), 9u);

  // above(8) is a1, one folder past the last candidate, so this guide is never seen.
  put_guide(above(8), "too far");
  Result<std::string> far = lookup();
  ASSERT_FALSE(far.ok());
  EXPECT_EQ(far.error(), "users_guide/users_guide.md not found");

  // above(7) is a2, the last of the eight candidates, and is found.
  put_guide(above(7), "# Guide");
  Result<std::string> found = lookup();
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(*found, "# Guide");
}

TEST_F(CoreGuideLookup, TheFirstExistingPathDecides) {
  put_guide(above(3), "above");
  put_guide(above(0), "beside");
  // bin (above(0)) comes before a6 (above(3)), so the copy beside the executable wins.
  EXPECT_EQ(*lookup(), "beside");
  put_guide(root_ / "resources", "resources");
  // With resources given, it is searched before bin.
  EXPECT_EQ(*lookup(true), "resources");

  // A folder in the file's place is an entry that exists: its read error is the answer.
  fs::remove_all(above(0) / "users_guide");
  // A folder named users_guide.md sits where the file belongs; the lookup stops there instead of
  // moving on to the guide in a6.
  fs::create_directories(above(0) / "users_guide" / "users_guide.md");
  Result<std::string> folder = lookup();
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
}

TEST_F(CoreGuideLookup, TheTextIsAnsweredExactlyAsStoredWhenItIsUtf8) {
  struct Case {
    const char* name;
    std::string stored;
    std::optional<std::string> error;
  };
  const Case kCases[] = {
      {"empty", "", std::nullopt},
      {"byte-order mark and CR LF kept", "\xEF\xBB\xBF# Guide\r\n\r\ntext", std::nullopt},
      {"not UTF-8", "# Guide \xFF", "stream did not contain valid UTF-8"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same file beside the executable, so the earlier guide in a6 is
    // never reached.
    put_guide(above(0), c.stored);
    Result<std::string> got = lookup();
    if (c.error) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), *c.error);
    } else {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(*got, c.stored);
    }
  }
  // No folder known at all.
  EXPECT_EQ(read_users_guide(users_guide_candidates(std::nullopt, std::nullopt)).error(),
            "users_guide/users_guide.md not found");
}

TEST(CoreGuideWindow, OpenBuildsOneWindowWithTheThemeThenShowsAndFocusesIt) {
  CommandHarness h;
  // The theme is set before the first open; the window takes it from the preferences at build
  // time.
  ASSERT_EQ(h.call("update_app_preferences",
                   R"({"prefs":{"seek_backward_sec":5,"seek_forward_sec":10,"theme":"latte","auto_save_interval_sec":5}})"),
            answer("null"));
  // Closing when no guide window exists still answers null.
  EXPECT_EQ(h.call("close_users_guide"), answer("null"));

  // The answer comes only once the window has been built.
  EXPECT_EQ(h.call("open_users_guide"), answer("null"));
  // `auto` holds a copy, so `guide` below keeps the first build's options even after later calls.
  const auto windows = h.backend->windows();
  ASSERT_EQ(windows.count("users_guide"), 1u);
  const shell::WindowOptions& guide = windows.at("users_guide").options;
  EXPECT_EQ(guide.entry.url, "guide.html");
  EXPECT_EQ(guide.entry.title, "Ostrel Application User's Guide");
  EXPECT_EQ(guide.entry.width, 820.0);
  EXPECT_EQ(guide.entry.height, 680.0);
  EXPECT_EQ(guide.entry.min_width, 520.0);
  EXPECT_EQ(guide.entry.min_height, 400.0);
  // The background is the colour expected for the latte theme.
  EXPECT_EQ(guide.background, (shell::Rgba{0xEF, 0xF1, 0xF5, 0xFF}));
  EXPECT_EQ(guide.init_scripts, std::vector<std::string>{initial_theme_script("latte")});

  // A later theme changes nothing of the open window; it is shown and focused, not rebuilt.
  ASSERT_EQ(h.call("update_app_preferences",
                   R"({"prefs":{"seek_backward_sec":5,"seek_forward_sec":10,"theme":"mocha","auto_save_interval_sec":5}})"),
            answer("null"));
  EXPECT_EQ(h.call("open_users_guide"), answer("null"));
  // Still the latte background, although mocha is now the preference, because the window was not
  // rebuilt.
  EXPECT_EQ(h.backend->windows().at("users_guide").options.background, guide.background);
  const std::vector<std::string> requests = h.backend->requests();
  // No second open request appears: the first build's open is followed only by the second call's
  // show and focus.
  EXPECT_EQ(std::vector<std::string>(requests.end() - 3, requests.end()),
            (std::vector<std::string>{"open users_guide", "show users_guide", "focus users_guide"}));

  EXPECT_EQ(h.call("close_users_guide"), answer("null"));
  EXPECT_EQ(h.backend->windows().count("users_guide"), 0u);

  // An unknown theme id gets qm's colour and id.
  ASSERT_EQ(h.call("update_app_preferences",
                   R"({"prefs":{"seek_backward_sec":5,"seek_forward_sec":10,"theme":"Mocha","auto_save_interval_sec":5}})"),
            answer("null"));
  // "Mocha" differs from "mocha" only in case and is not a known id, so the window falls back to
  // qm.
  EXPECT_EQ(h.call("open_users_guide"), answer("null"));
  EXPECT_EQ(h.backend->windows().at("users_guide").options.init_scripts,
            std::vector<std::string>{initial_theme_script("qm")});
}

TEST(CoreGuideWindow, TheWindowLayersFailuresAreTheAnswers) {
  CommandHarness h;
  h.backend->fail("open", "could not build", 1);
  EXPECT_EQ(h.call("open_users_guide"), reject("could not build"));
  // A failed build leaves no window entry behind.
  EXPECT_EQ(h.backend->windows().count("users_guide"), 0u);

  h.backend->fail("open", "could not build", 2);
  ASSERT_EQ(h.call("open_users_guide"), answer("null"));
  h.backend->fail("show", "could not show");
  EXPECT_EQ(h.call("open_users_guide"), reject("could not show"));
  // A failed show ends the command before any focus request is made.
  EXPECT_EQ(h.backend->requests().back(), "show users_guide") << "no focus after a failed show";

  h.backend->clear_failure("show");
  h.backend->fail("focus", "could not focus");
  EXPECT_EQ(h.call("open_users_guide"), reject("could not focus"));
  const std::vector<std::string> requests = h.backend->requests();
  // With show working again, the focus failure comes after a successful show.
  EXPECT_EQ(std::vector<std::string>(requests.end() - 2, requests.end()),
            (std::vector<std::string>{"show users_guide", "focus users_guide"}));

  h.backend->fail("close", "could not close");
  EXPECT_EQ(h.call("close_users_guide"), reject("could not close"));
  // A failed close leaves the window registered.
  EXPECT_EQ(h.backend->windows().count("users_guide"), 1u);
}

// The main page ending twice in a short time ends the program after a native message, which
// says what the program kept: each end paused the book and recorded its place.
TEST(CoreMainWindow, TheMessageBeforeASecondEndOfThePageEndsTheProgramSaysWhatWasKept) {
  CommandHarness h;
  // Both page ends run on the main thread, one after the other, so they fall within the short time
  // that ends the program.
  h.app->run_on_main([&] {
    h.backend->end_content("main");
    h.backend->end_content("main");
  });
  EXPECT_EQ(h.exit_code(), shell::kPageLostExitCode);
  const std::vector<std::string> requests = h.backend->requests();
  EXPECT_NE(std::find(requests.begin(), requests.end(),
                      "message main: The window's page stopped working twice in a short time, so the program will "
                      "now close. Your notes and listening place have been kept."),
            requests.end());
}

}  // namespace
}  // namespace ostrel::core::testing
