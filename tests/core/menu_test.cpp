// The native-menu glue over an in-memory menu: the event table, the recent index, the
// submenu rebuild and the two commands.

#include <gtest/gtest.h>

#include "command_harness.h"
#include "core/menu.h"
#include "json/writer.h"
#include "support/temp_dir.h"

namespace ostrel::core::testing {
namespace {

// Keeps a menu item in memory so a test can read back what the glue did with it: make_item or
// make_separator fill the fields, and set_enabled either fails with `failure` and leaves the item
// untouched or records the new state.
struct MemoryItem final : NativeMenuItem {
  std::string id;
  std::string label;
  bool enabled = true;
  bool separator = false;
  std::optional<std::string> failure;  // set_enabled fails with it
  Status set_enabled(bool e) override {
    // Returning before `enabled` is assigned lets a test check that a refused item kept its
    // earlier state.
    if (failure) return fail(*failure);
    enabled = e;
    return {};
  }
};

// A submenu in memory; `fail_at` makes the n-th append (from 0) fail.
class MemorySubmenu final : public NativeSubmenu {
 public:
  Result<std::vector<std::shared_ptr<NativeMenuItem>>> items() override {
    // Returns a copy of the entry pointers as base-class pointers, so removing from `entries`
    // while walking the result does not disturb the walk.
    return std::vector<std::shared_ptr<NativeMenuItem>>(entries.begin(), entries.end());
  }
  Status remove(const std::shared_ptr<NativeMenuItem>& item) override {
    // Matches by pointer identity, so only the very object handed out by items() or append is
    // removed; an unknown item removes nothing and still succeeds.
    std::erase_if(entries, [&](const auto& e) { return e.get() == item.get(); });
    return {};
  }
  Status append(std::shared_ptr<NativeMenuItem> item) override {
    // The counter moves only while fail_at is set, because && stops at an unset fail_at; each
    // attempt counts, the failing one included, so with fail_at = 1 the append numbered 0 succeeds
    // and the one numbered 1 fails.
    if (fail_at && appends++ == *fail_at) return fail("menu append failed");
    // The cast relies on every appended item having come from this submenu's make_item or
    // make_separator.
    entries.push_back(std::static_pointer_cast<MemoryItem>(item));
    return {};
  }
  Result<std::shared_ptr<NativeMenuItem>> make_item(std::string_view id, std::string_view label, bool enabled) override {
    auto item = std::make_shared<MemoryItem>();
    item->id = id;
    item->label = label;
    item->enabled = enabled;
    // The MemoryItem goes out behind the interface's base pointer and is read back later through
    // `entries`.
    return std::shared_ptr<NativeMenuItem>(item);
  }
  Result<std::shared_ptr<NativeMenuItem>> make_separator() override {
    auto item = std::make_shared<MemoryItem>();
    item->separator = true;
    return std::shared_ptr<NativeMenuItem>(item);
  }

  // "id|label|on" per item, "---" for a separator.
  std::vector<std::string> shown() const {
    std::vector<std::string> out;
    // A separator ignores its id and label; every other entry ends in its enabled state, so the
    // disabled placeholder shows as |off.
    for (const auto& e : entries) out.push_back(e->separator ? "---" : e->id + "|" + e->label + (e->enabled ? "|on" : "|off"));
    return out;
  }

  std::vector<std::shared_ptr<MemoryItem>> entries;
  std::optional<int> fail_at;
  // Tests base fail_at on this count so that the failure lands at a chosen append of the next
  // rebuild.
  int appends = 0;
};

// The history file lists its entries as B, A, C, while the last_played values order them A (300),
// B (200), C (100), so any index that matches the test follows play time and not file order.
class CoreMenuGlue : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recent list A, B, C, newest first.
    std::ofstream(root_ / "history.json") << R"({
      "f2": {"fingerprint": "f2", "file_path": "B", "last_position": 1.0, "duration": 2.0, "last_played": 200},
      "f1": {"fingerprint": "f1", "file_path": "A", "last_position": 1.0, "duration": 2.0, "last_played": 300},
      "f3": {"fingerprint": "f3", "file_path": "C", "last_position": 1.0, "duration": 2.0, "last_played": 100}
    })";
    // The ofstream above is a temporary destroyed at the end of its statement, so the file is
    // flushed and closed before load_store reads it.
    store_ = load_store(root_);
  }
  const test_support::TempDir dir_;
  // Members initialize in declaration order, so dir_ exists before root_ asks for its path;
  // swapping the two lines would read a TempDir not yet built.
  const fs::path root_ = dir_.path();
  std::unique_ptr<AppStore> store_;
};

TEST_F(CoreMenuGlue, TheNineFixedIdsAndNothingElse) {
  const std::pair<const char*, const char*> kFixed[] = {
      {"file_open", "menu_file_open"},
      {"edit_find", "menu_edit_find"},
      {"file_close", "menu_file_close"},
      {"recent_clear", "menu_recent_clear"},
      {"check_updates", "menu_check_updates"},
      {"help_shortcuts", "menu_help_shortcuts"},
      {"help_users_guide", "menu_help_guide"},
      {"corrections_share", "menu_corrections_share"},
      {"corrections_import", "menu_corrections_import"},
  };
  for (const auto& [id, event] : kFixed) {
    SCOPED_TRACE(id);
    // Each fixed id yields its event with the JSON text null as payload.
    EXPECT_EQ(menu_event_for(id, *store_), (MenuEvent{event, "null"}));
  }
  // Matching is exact: a different case, a trailing space, the event name itself, the empty-list
  // placeholder id, the empty string and a near-miss name all give no event.
  for (const char* id : {"File_Open", "file_open ", "menu_file_open", "recent_empty", "", "help_guide"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(menu_event_for(id, *store_), std::nullopt);
  }
}

TEST_F(CoreMenuGlue, RecentItemsOpenThePathAtTheirIndexOfTheListOfThisMoment) {
  // Suffixes go through parse_recent_index, so a plus and leading zeros are accepted (+1 and 01
  // both name B); 3 is past the three entries, and 18446744073709551615 parses but is out of range
  // while one more overflows, both giving no event.
  const std::pair<const char*, std::optional<std::string>> kCases[] = {
      {"recent_file_0", "A"},     {"recent_file_2", "C"},      {"recent_file_+1", "B"},
      {"recent_file_01", "B"},    {"recent_file_3", std::nullopt}, {"recent_file_", std::nullopt},
      {"recent_file_+", std::nullopt}, {"recent_file_-", std::nullopt}, {"recent_file_-1", std::nullopt},
      {"recent_file_1x", std::nullopt}, {"recent_file_ 1", std::nullopt},
      {"recent_file_18446744073709551616", std::nullopt}, {"recent_file_18446744073709551615", std::nullopt},
  };
  for (const auto& [id, path] : kCases) {
    SCOPED_TRACE(id);
    std::optional<MenuEvent> expected;
    // The payload is the path as a JSON string, e.g. A becomes "A".
    if (path) expected = MenuEvent{"menu_recent_open", json::quote(*path)};
    EXPECT_EQ(menu_event_for(id, *store_), expected);
  }
  // A book played since is the newest: index 0 names it without any rebuild.
  store_->history.write()->at("f3").last_played = 400;
  // C's 400 now beats A's 300, and menu_event_for reads the store on each call, so index 0 names C
  // straight away.
  EXPECT_EQ(menu_event_for("recent_file_0", *store_), (MenuEvent{"menu_recent_open", "\"C\""}));
  ASSERT_TRUE(clear_recent(*store_));
  // With the list cleared, even index 0 is out of range.
  EXPECT_EQ(menu_event_for("recent_file_0", *store_), std::nullopt);
}

TEST(CoreMenuIndex, AnUnsigned64BitDecimalWithOneOptionalPlus) {
  // One optional plus, then decimal digits only; a minus, a second plus, a space or no digits at
  // all are refused, and anything above 18446744073709551615, the largest std::uint64_t, is
  // refused rather than wrapped.
  const std::pair<const char*, std::optional<std::uint64_t>> kCases[] = {
      {"+7", 7},           {"007", 7},         {"0", 0},
      {"-1", std::nullopt}, {"+", std::nullopt}, {"", std::nullopt},
      {"++1", std::nullopt}, {"1 ", std::nullopt}, {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  for (const auto& [text, value] : kCases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_recent_index(text), value);
  }
}

TEST(CoreMenuLabel, TheFileNameOrTheWholePath) {
  // The label is the last component after either kind of slash, with a trailing separator or ./
  // passed over; a root such as C:\, / or a bare UNC share, or a path ending in .., keeps the
  // whole path.
  const std::pair<const char*, const char*> kCases[] = {
      {"C:\\Books\\Tale.m4b", "Tale.m4b"}, {"D:\\Listening\\", "Listening"}, {"C:\\", "C:\\"},
      {"/home/r/Tale.m4b", "Tale.m4b"},   {"books/./", "books"},            {"a/b/..", "a/b/.."},
      {"Tale.m4b", "Tale.m4b"},           {"/", "/"},                       {"\\\\server\\share\\", "\\\\server\\share\\"},
      {"\\\\server\\share\\x.mp3", "x.mp3"},
  };
  for (const auto& [path, label] : kCases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(recent_item_label(path), label);
  }
}

TEST(CoreMenuRebuild, TheSubmenuIsReplacedWhole) {
  MemorySubmenu menu;
  ASSERT_TRUE(rebuild_recent_submenu(menu, {}));
  // An empty list gives only the disabled placeholder, with no separator and no Clear Recent item.
  EXPECT_EQ(menu.shown(), std::vector<std::string>{"recent_empty|No Recent Files|off"});

  ASSERT_TRUE(rebuild_recent_submenu(menu, {"C:\\Books\\Tale.m4b", "D:\\Listening\\"}));
  // Each path becomes recent_file_<index>, labelled by recent_item_label, then come a separator
  // and the clear item; the earlier placeholder has been removed.
  EXPECT_EQ(menu.shown(), (std::vector<std::string>{"recent_file_0|Tale.m4b|on", "recent_file_1|Listening|on", "---",
                                                    "recent_clear|Clear Recent|on"}));

  // The repeated "a" is kept as its own item at index 4, and seven files plus separator plus clear
  // make the nine entries checked below.
  const std::vector<std::string> seven = {"a", "b", "c", "d", "a", "f", "g"};
  ASSERT_TRUE(rebuild_recent_submenu(menu, seven));
  const std::vector<std::string> shown = menu.shown();
  ASSERT_EQ(shown.size(), 9u);
  EXPECT_EQ(shown[4], "recent_file_4|a|on");
  EXPECT_EQ(shown[6], "recent_file_6|g|on");
  EXPECT_EQ(shown[7], "---");

  // A failed append ends the rebuild; what was done stays.
  menu.fail_at = menu.appends + 1;
  // appends is still 0 here, since fail_at was never set, so fail_at becomes 1: x is appended and
  // y fails; the nine old items were already removed, which leaves x alone.
  Status failed = rebuild_recent_submenu(menu, {"x", "y", "z"});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "menu append failed");
  EXPECT_EQ(menu.shown(), std::vector<std::string>{"recent_file_0|x|on"});
}

TEST(CoreMenuCommands, TheSlotsStayEmptyHereAndTheCommandsWorkOnFilledOnes) {
  CommandHarness h;
  // Nothing fills the slots on this platform: both commands answer null.
  EXPECT_EQ(h.call("rebuild_recent_menu", R"({"paths":["a","b"]})"), answer("null"));
  EXPECT_EQ(h.call("set_track_menu_enabled", R"({"enabled":false})"), answer("null"));

  auto submenu = std::make_shared<MemorySubmenu>();
  *h.state->recent_submenu->lock() = submenu;
  // Success still answers null, as with the empty slot, so only the submenu's contents show that
  // the command reached it.
  EXPECT_EQ(h.call("rebuild_recent_menu", R"({"paths":["/b/One.mp3"]})"), answer("null"));
  EXPECT_EQ(submenu->shown(), (std::vector<std::string>{"recent_file_0|One.mp3|on", "---", "recent_clear|Clear Recent|on"}));
  // appends is 0, so the first append of the next rebuild, the empty-list placeholder, fails and
  // the command rejects with the submenu's message.
  submenu->fail_at = submenu->appends;
  EXPECT_EQ(h.call("rebuild_recent_menu", R"({"paths":[]})"), reject("menu append failed"));

  auto items = std::vector<std::shared_ptr<MemoryItem>>{std::make_shared<MemoryItem>(), std::make_shared<MemoryItem>(),
                                                        std::make_shared<MemoryItem>()};
  items[1]->failure = "item gone";
  // The slot receives the items as base pointers while the test keeps its own, to read the results
  // back.
  h.state->track_menu_items->lock()->assign(items.begin(), items.end());
  // Items are set in slot order and the first failure ends the command: item 0 was disabled, item
  // 1 refused, item 2 never reached.
  EXPECT_EQ(h.call("set_track_menu_enabled", R"({"enabled":false})"), reject("item gone"));
  EXPECT_FALSE(items[0]->enabled);
  EXPECT_TRUE(items[2]->enabled) << "items after the failing one are not touched";

  // A poisoned slot: null, and nothing changes.
  try {
    auto held = h.state->track_menu_items->lock();
    // The throw unwinds while the guard from lock() is still alive, which leaves the slot poisoned
    // for the command below.
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  items[1]->failure.reset();
  // With item 1's failure cleared, the command still answers null and touches no item, so item 2
  // keeps its state.
  EXPECT_EQ(h.call("set_track_menu_enabled", R"({"enabled":false})"), answer("null"));
  EXPECT_TRUE(items[2]->enabled);
}

// setup_main_window registers the handler: an activation reaches the main page as its event.
TEST(CoreMenuCommands, AnActivationReachesTheListeningPage) {
  CommandHarness h;
  ASSERT_TRUE(h.call("plugin:event|listen", R"({"event":"menu_help_guide"})").ok);
  ASSERT_TRUE(h.call("plugin:event|listen", R"({"event":"menu_file_open"})").ok);
  h.app->dispatch_menu_event("help_users_guide");
  // recent_empty maps to no event, so this activation sends nothing to the page.
  h.app->dispatch_menu_event("recent_empty");
  // A call after the activations is handled after them on the main thread.
  ASSERT_TRUE(h.call("get_recent_files").ok);
  std::vector<std::string> events;
  // Every evaluated script must target the main window; menu_file_open is listened for but never
  // activated, so only help_users_guide should produce a script.
  for (const auto& [label, script] : h.backend->evaluated()) {
    EXPECT_EQ(label, "main");
    events.push_back(script);
  }
  ASSERT_EQ(events.size(), 1u);
  // The script dispatches the event name with the payload text null.
  EXPECT_NE(events[0].find(R"(dispatch("menu_help_guide","null"))"), std::string::npos) << events[0];
}

}  // namespace
}  // namespace ostrel::core::testing
