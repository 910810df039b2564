/*
 * Checks how AccessGrant and resolve_app_folders confine the plug-ins. The first group works on
 * spelled paths: folders come from a fake environment, the command list is counted per plug-in,
 * and commands are matched exactly. Paths are normalised before they are matched against the
 * program's folders, the web view's denied data folder and paths picked in dialogs.
 * AppContextLinkedHome then builds a real temporary tree of links, with the home itself reached
 * through one, and checks what path_in_scope resolves and opens. Links before the last component
 * are followed before matching, and a picked path is recorded as it lies on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "app_context/access_grant.h"

namespace ostrel::app_context {
namespace {

// The map is moved into the lambda. Names it lacks answer nothing, so fake_env({}) is an
// environment without HOME or any XDG variable.
EnvLookup fake_env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    const auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Reduces path_in_scope's answer to whether anything would be opened.
bool in_scope(const AccessGrant& grant, std::string_view path, bool for_writing) {
  return grant.path_in_scope(path, for_writing).has_value();
}

// What the plug-in opens for `path`, and whether it follows a link there; nothing when refused.
std::optional<shell::ScopedPath> opened(const AccessGrant& grant, const std::filesystem::path& path, bool for_writing) {
  return grant.path_in_scope(path.string(), for_writing);
}

// Only HOME is set, so every folder takes its default under /home/u.
AppFolders home_folders() { return resolve_app_folders("com.ostrel.player", fake_env({{"HOME", "/home/u"}})); }

TEST(AppContextAccess, FoldersFollowXdgAndTheIdentifier) {
  const AppFolders home = home_folders();
  EXPECT_EQ(home.config, "/home/u/.config/com.ostrel.player");
  EXPECT_EQ(home.data, "/home/u/.local/share/com.ostrel.player");
  EXPECT_EQ(home.local_data, "/home/u/.local/share/com.ostrel.player");
  EXPECT_EQ(home.cache, "/home/u/.cache/com.ostrel.player");
  EXPECT_EQ(home.log, "/home/u/.local/state/com.ostrel.player");
  // webview_data is data plus "/webview-data", the folder the scope cases below expect to be
  // denied.
  EXPECT_EQ(home.webview_data(), "/home/u/.local/share/com.ostrel.player/webview-data");

  // The trailing slash of XDG_CONFIG_HOME is not doubled. The relative cache value and the empty
  // state value both fall back to the HOME defaults.
  const AppFolders xdg = resolve_app_folders(
      "com.ostrel.player", fake_env({{"HOME", "/home/u"},
                                     {"XDG_CONFIG_HOME", "/x/conf/"},
                                     {"XDG_DATA_HOME", "/x/data"},
                                     {"XDG_CACHE_HOME", "relative/cache"},  // not absolute: ignored
                                     {"XDG_STATE_HOME", ""}}));
  EXPECT_EQ(xdg.config, "/x/conf/com.ostrel.player");
  EXPECT_EQ(xdg.data, "/x/data/com.ostrel.player");
  EXPECT_EQ(xdg.cache, "/home/u/.cache/com.ostrel.player");
  EXPECT_EQ(xdg.log, "/home/u/.local/state/com.ostrel.player");

  const AppFolders none = resolve_app_folders("com.ostrel.player", fake_env({}));
  // With neither HOME nor any XDG variable, every folder, the web view's included, tests false.
  EXPECT_FALSE(none.config || none.data || none.local_data || none.cache || none.log || none.webview_data());
}

TEST(AppContextAccess, GrantedCommands) {
  const auto commands = allowed_commands();
  // The total is the sum of the per-plug-in counts below: 8+3+4+11+5+22+8+1+1+12+4+4+28 = 111.
  EXPECT_EQ(commands.size(), 111u);
  std::map<std::string, int> per_plugin;
  for (std::string_view c : commands) {
    ASSERT_TRUE(c.starts_with("plugin:")) << c;
    // The plug-in name lies between the 7 characters of "plugin:" and the '|'. In
    // "plugin:fs|remove" the '|' is at index 9, giving substr(7, 2) = "fs".
    per_plugin[std::string(c.substr(7, c.find('|') - 7))]++;
  }
  const std::map<std::string, int> expected = {
      {"app", 8},  {"dialog", 3},  {"event", 4},    {"fs", 11},      {"image", 5},   {"menu", 22},  {"path", 8},
      {"process", 1}, {"resources", 1}, {"tray", 12}, {"updater", 4}, {"webview", 4}, {"window", 28}};
  EXPECT_EQ(per_plugin, expected);
}

TEST(AppContextAccess, CommandChecks) {
  const AccessGrant grant(home_folders());
  // Each case gives the command, the window label, whether the call comes from the program's own
  // pages, and the expected answer.
  const struct {
    const char* command;
    const char* window;
    bool local;
    bool allowed;
  } kCases[] = {
      {"plugin:fs|write_text_file", "main", true, true},
      {"plugin:dialog|open", "main", true, true},
      {"plugin:dialog|save", "users_guide", true, true},
      {"plugin:event|listen", "users_guide", true, true},
      {"plugin:event|emit", "users_guide", true, true},
      {"plugin:event|unlisten", "main", true, true},
      {"plugin:app|version", "main", true, true},
      {"plugin:process|restart", "main", true, true},
      {"plugin:updater|download_and_install", "main", true, true},
      {"plugin:fs|remove", "main", true, false},
      {"plugin:process|exit", "main", true, false},
      {"plugin:shell|open", "main", true, false},
      {"plugin:fs|write_text_file", "main", false, false},  // not one of our pages
      {"plugin:fs|write_text_file", "other", true, false},
      {"plugin:fs|write_text_file", "Main", true, false},
      {"plugin:fs|write_text_file", "", true, false},
      {"fs|write_text_file", "main", true, false},
      {"plugin:fs|write_text_file ", "main", true, false},
      {"", "main", true, false},
  };
  // Matching is exact text. The cases refuse a label differing only in case, an empty label, a
  // command without "plugin:", one with a trailing blank, and an empty command.
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.command) + " from " + c.window);
    const Status s = grant.check(c.command, c.window, c.local);
    EXPECT_EQ(s.ok(), c.allowed);
    if (!c.allowed) {
      ASSERT_FALSE(s.ok());
      // The refusal text names only the command, whether the window, the origin or the command
      // itself was the reason.
      EXPECT_EQ(s.error(), "Command " + std::string(c.command) + " not allowed by ACL");
    }
  }
}

TEST(AppContextAccess, FileSystemScope) {
  const AccessGrant grant(home_folders());
  // Every case expects the same answer for reading and writing, since the program's folders are
  // granted both ways. The NUL case passes its length, 52 = 15 + 1 + 36, so the string keeps the
  // bytes after the NUL.
  const std::string data = "/home/u/.local/share/com.ostrel.player";
  const struct {
    std::string path;
    bool allowed;
  } kCases[] = {
      {data, true},
      {data + "/", true},
      {data + "/notes.txt", true},
      {data + "/a/b/c.json", true},
      {data + "/a/../b.txt", true},
      {data + "/./b.txt", true},
      {"/home/u/.config/com.ostrel.player/x", true},
      {"/home/u/.cache/com.ostrel.player/x", true},
      {"/home/u/.local/state/com.ostrel.player/x.log", true},
      // ".." is resolved before matching: this leaves the folder.
      {data + "/a/../../x", false},
      {data + "/../com.ostrel.player.bak/x", false},
      {data + "X/notes.txt", false},  // a longer name is not beneath the folder
      {"/home/u/.local/share", false},
      // The web view's own data is denied although the folder around it is allowed.
      {data + "/webview-data", false},
      {data + "/webview-data/cookies.db", false},
      {data + "/x/../webview-data/cookies.db", false},
      {data + "/webview-data-other/x", true},
      {"/etc/passwd", false},
      {"notes.txt", false},
      {"com.ostrel.player/notes.txt", false},
      {"", false},
      // The system would open only the part before the NUL: "/home/u/.bashrc".
      {std::string("/home/u/.bashrc\0/../.local/share/com.ostrel.player/x", 52), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(in_scope(grant, c.path, false), c.allowed);
    EXPECT_EQ(in_scope(grant, c.path, true), c.allowed);
  }
}

// A pick grants only the kind of access its dialog was for, and only for that one normalised path,
// with no prefix or pattern matching.
TEST(AppContextAccess, PickedPathsForTheRestOfTheRun) {
  AccessGrant grant(home_folders());
  EXPECT_FALSE(in_scope(grant, "/media/books/book.mp3", false));
  EXPECT_FALSE(in_scope(grant, "/tmp/export.txt", true));

  grant.allow_picked_path("/media/books/book.mp3", false);  // open dialog
  grant.allow_picked_path("/tmp/exports/../export.txt", true);  // save dialog
  grant.allow_picked_path("/tmp/a*.txt", true);
  // Neither this relative pick nor the next one, inside the web view's data, ends up granting
  // access.
  grant.allow_picked_path("relative.txt", true);
  grant.allow_picked_path("/home/u/.local/share/com.ostrel.player/webview-data/x", true);

  const struct {
    const char* path;
    bool read;
    bool write;
  } kCases[] = {
      {"/media/books/book.mp3", true, false},  // opened: readable only
      {"/media/books/../books/book.mp3", true, false},
      {"/media/books/other.mp3", false, false},
      {"/media/books", false, false},
      {"/tmp/export.txt", false, true},  // saved: writable only
      {"/tmp/exports/../export.txt", false, true},
      {"/tmp/export.txt.bak", false, false},
      {"/tmp", false, false},
      {"/tmp/a*.txt", false, true},
      {"/tmp/ab.txt", false, false},  // a picked path is a name, not a pattern
      {"relative.txt", false, false},
      {"/home/u/.local/share/com.ostrel.player/webview-data/x", false, false},  // deny still wins
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(in_scope(grant, c.path, false), c.read);
    EXPECT_EQ(in_scope(grant, c.path, true), c.write);
  }
}

TEST(AppContextAccess, WithoutFoldersOnlyPickedPathsAreAllowed) {
  // With every folder empty, no folder prefix remains, so even "/" is out of scope until a path is
  // picked.
  AccessGrant grant(resolve_app_folders("com.ostrel.player", fake_env({})));
  EXPECT_FALSE(in_scope(grant, "/", false));
  EXPECT_FALSE(in_scope(grant, "/com.ostrel.player/x", true));
  grant.allow_picked_path("/tmp/export.txt", true);
  EXPECT_TRUE(in_scope(grant, "/tmp/export.txt", true));
}

}  // namespace
}  // namespace ostrel::app_context

namespace ostrel::app_context {
namespace {

namespace fs = std::filesystem;

// A home folder on disk whose data folder holds links, as a user's own folders can.
class AppContextLinkedHome : public ::testing::Test {
 protected:
  // Builds the tree under a fresh temporary root. The data folder with webview-data lives under
  // real-home, and home links to real-home. Inside the data folder, "out" links outside, "cache"
  // links to webview-data and note.txt links to a file outside; root/docs links to documents. The
  // home link is made before the links under data_, because data_ is spelled through it.
  AppContextLinkedHome() {
    fs::create_directories(real_home_ / ".local" / "share" / "com.ostrel.player" / "webview-data");
    fs::create_directories(outside_);
    fs::create_directories(documents_);
    // The home itself is reached through a link, as on systems whose /home is one.
    fs::create_directory_symlink(real_home_, home_);
    fs::create_directory_symlink(outside_, data_ / "out");
    fs::create_directory_symlink(data_ / "webview-data", data_ / "cache");
    std::ofstream(outside_ / "target.txt") << "outside";
    fs::create_symlink(outside_ / "target.txt", data_ / "note.txt");
    fs::create_directory_symlink(documents_, root_ / "docs");
  }
  // remove_all deletes links without following them, and the error_code form keeps a failed
  // removal from throwing out of the destructor.
  ~AppContextLinkedHome() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // HOME is the linked spelling, so the cases below pass paths through the link and expect them
  // back under real-home.
  AccessGrant grant() const {
    return AccessGrant(resolve_app_folders("com.ostrel.player", fake_env({{"HOME", home_.string()}})));
  }

  // Two random_device draws make the folder name differ between runs.
  static fs::path new_root() {
    std::random_device entropy;
    return fs::temp_directory_path() / ("ostrel-scope-" + std::to_string(entropy()) + std::to_string(entropy()));
  }

  // Members initialise in declaration order, so root_ comes first and every later path is built
  // from it; data_ relies on home_ being set before it.
  fs::path root_ = new_root();
  fs::path real_home_ = root_ / "real-home";
  fs::path home_ = root_ / "home";
  fs::path outside_ = root_ / "outside";
  fs::path documents_ = root_ / "documents";
  fs::path data_ = home_ / ".local" / "share" / "com.ostrel.player";
};

TEST_F(AppContextLinkedHome, LinksAreFollowedBeforeMatching) {
  const AccessGrant g = grant();
  const fs::path real_data = real_home_ / ".local" / "share" / "com.ostrel.player";
  const struct {
    const char* name;
    fs::path path;
    std::optional<fs::path> opens;  // what the plug-in opens, never through a link; nothing when refused
  } kCases[] = {
      {"a new file in the data folder, through the linked home", data_ / "export.txt", real_data / "export.txt"},
      {"a new folder's file: the rest is taken as written", data_ / "new" / "x.txt", real_data / "new" / "x.txt"},
      {"the data folder as it lies on disk", real_data / "export.txt", real_data / "export.txt"},
      {"a link in the data folder that leads out of the scope", data_ / "out" / "x.txt", std::nullopt},
      {"a link in the data folder to the web view's data", data_ / "cache" / "Local Storage" / "x", std::nullopt},
      {"the web view's data, through the linked home", data_ / "webview-data" / "x", std::nullopt},
      {"the web view's data as it lies on disk", real_data / "webview-data" / "x", std::nullopt},
      // The last component is not resolved: the plug-in opens it without following a link.
      {"a link as the last component", data_ / "note.txt", real_data / "note.txt"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A false second ScopedPath member means the opened path is not followed through a link.
    const std::optional<shell::ScopedPath> expected =
        c.opens ? std::optional(shell::ScopedPath{*c.opens, false}) : std::nullopt;
    // The same answer is expected whether the path is opened for writing or for reading.
    EXPECT_EQ(opened(g, c.path, true), expected);
    EXPECT_EQ(opened(g, c.path, false), expected);
  }
}

TEST_F(AppContextLinkedHome, PickedPathsAreMatchedAsTheyLieOnDisk) {
  AccessGrant g = grant();
  // The pick through root/docs is recorded as documents/export.txt, so both spellings open that
  // file, with links followed.
  g.allow_picked_path((root_ / "docs" / "export.txt").string(), true);
  const shell::ScopedPath picked{documents_ / "export.txt", true};
  EXPECT_EQ(opened(g, root_ / "docs" / "export.txt", true), picked);
  EXPECT_EQ(opened(g, documents_ / "export.txt", true), picked);
  // The folder swapped for a link after the pick: the path now leads elsewhere.
  fs::remove(root_ / "docs");
  fs::create_directory_symlink(outside_, root_ / "docs");
  // The spelled path now resolves to outside/export.txt, which differs from the recorded
  // documents/export.txt.
  EXPECT_EQ(opened(g, root_ / "docs" / "export.txt", true), std::nullopt);
}

TEST_F(AppContextLinkedHome, OnlyALinkPickedOutsideTheProgramsFoldersIsFollowed) {
  AccessGrant g = grant();
  const fs::path real_data = real_home_ / ".local" / "share" / "com.ostrel.player";
  // A notes file linked into a synced folder, picked in the save dialog.
  fs::create_symlink(outside_ / "target.txt", documents_ / "synced.txt");
  g.allow_picked_path((documents_ / "synced.txt").string(), true);
  // A link in the data folder stays unfollowed even where the user picked it.
  g.allow_picked_path((data_ / "note.txt").string(), true);
  // The link picked outside the program's folders opens at its own path with following allowed.
  // The pick of note.txt still opens at the real data path without following.
  EXPECT_EQ(opened(g, documents_ / "synced.txt", true), (shell::ScopedPath{documents_ / "synced.txt", true}));
  EXPECT_EQ(opened(g, data_ / "note.txt", true), (shell::ScopedPath{real_data / "note.txt", false}));
}

}  // namespace
}  // namespace ostrel::app_context
