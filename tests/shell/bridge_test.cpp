// The protocol base on the backend without a display: key and sender checks, routing, the one-answer rule,
// payload lookup, events, windows by label, plug-ins and the loop's exit. No display needed.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "fakes.h"
#include "json/writer.h"
#include "shell/app.h"
#include "shell/backend.h"
#include "shell/bridge/scripts.h"
#include "shell/headless_backend.h"
#include "shell/plugins.h"
#include "support/files.h"

namespace ostrel::shell {
namespace {

using testing::ListAccess;
using testing::MemoryAssets;

struct Call {
  std::string handled;  // the command names the handler saw
};

// Builds an App with the headless backend, an access list of the page's commands, and the dialog,
// fs and process plug-ins. The App is wrapped in helpers that send calls the way a genuine page
// would. Any test may call build again to replace the App; the main window is always opened first,
// so opened().at(0) is always the main window.
class ShellBridge : public ::testing::Test {
 protected:
  void SetUp() override { build(); }

  // configure runs after the plug-ins and the recording invoke handler are registered and before
  // build. Tests can therefore add setup hooks, window hooks or managed state on top of the
  // standard set. headless is a non-owning pointer into the backend that the App now owns.
  void build(std::function<void(AppBuilder&)> configure = {}) {
    auto backend = std::make_unique<HeadlessBackend>();
    headless = backend.get();
    access = std::make_shared<ListAccess>(testing::page_commands());
    ShellContext context;
    context.assets = std::make_shared<MemoryAssets>();
    context.access = access;
    context.version = "0.0.8";
    AppBuilder builder;
    builder.plugin(dialog_plugin()).plugin(fs_plugin()).plugin(process_plugin());
    // The name is recorded before delegating, so seen lists every name that reached the program's
    // handler, even those it declined. With no handler set, every call returns false.
    builder.invoke_handler([this](CommandCall call) {
      seen.push_back(call.name());
      return handler ? handler(std::move(call)) : false;
    });
    if (configure) configure(builder);
    Result<std::unique_ptr<App>> built = builder.build(std::move(context), std::move(backend));
    ASSERT_TRUE(built) << built.error();
    app = std::move(built.value());
    ASSERT_TRUE(app->create_window(main_window()));
  }

  static WindowOptions main_window(std::string label = "main") {
    WindowOptions o;
    o.entry.label = std::move(label);
    o.entry.url = "index.html";
    return o;
  }

  // Reads the key from the first init script of the first opened window. The pattern demands
  // exactly 64 lowercase hex characters; without a match it records a test failure and returns an
  // empty string.
  std::string key() const {
    std::smatch m;
    std::string script = headless->opened().at(0).scripts.at(0);
    EXPECT_TRUE(std::regex_search(script, m, std::regex("key: \"([0-9a-f]{64})\"")));
    return m.size() > 1 ? m[1].str() : std::string();
  }

  // Sends a call as a page of `label` would and collects every envelope it is answered with.
  std::vector<std::string> call(std::string cmd, std::optional<std::string> payload = std::nullopt,
                                std::string label = "main") {
    // The current key and local_page = true are what a page of the program sends. The payload
    // stays unset when none is given.
    App::IncomingCall c;
    c.key = key();
    c.command = std::move(cmd);
    if (payload) c.payload = *payload;
    c.local_page = true;
    return send(std::move(c), label);
  }
  std::vector<std::string> send(App::IncomingCall c, const std::string& label = "main") {
    // Only answers given before handle_call returns are in the returned vector. The shared pointer
    // keeps the vector alive for an answer that arrives later, but such an answer is not seen by
    // the caller.
    auto replies = std::make_shared<std::vector<std::string>>();
    app->handle_call(label, std::move(c), [replies](std::string e) { replies->push_back(std::move(e)); });
    return *replies;
  }

  HeadlessBackend* headless = nullptr;
  std::shared_ptr<ListAccess> access;
  std::unique_ptr<App> app;
  std::vector<std::string> seen;
  std::function<bool(CommandCall)> handler;
};

// The single envelope for every call that fails the key or sender check, whatever its command.
const std::string kRefused = R"({"ok":false,"error":"call refused: not from one of the program's pages"})";

// Each case breaks exactly one condition. None of them may reach the handler, and the last line
// shows that the same command succeeds when sent properly, so the refusals come from the checks
// alone.
TEST_F(ShellBridge, KeyAndSenderAreCheckedBeforeAnythingRuns) {
  handler = [](CommandCall call) { return call.resolver().answer("1"); };
  const std::string good = key();
  struct Case {
    const char* name;
    std::optional<std::string> key;
    bool local_page;
    std::string label;
  };
  // A key one byte longer or one byte shorter than the real one is refused too, so the comparison
  // covers the full length and not a prefix.
  const Case kCases[] = {
      {"no key", std::nullopt, true, "main"},
      {"empty key", std::string(), true, "main"},
      {"wrong key", std::string(64, '0'), true, "main"},
      {"key with a byte more", good + "0", true, "main"},
      {"key cut short", good.substr(0, 63), true, "main"},
      {"right key from a page not ours", good, false, "main"},
      {"right key from an unknown view", good, true, "other"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    App::IncomingCall in;
    in.key = c.key;
    in.command = "get_audio_status";
    in.local_page = c.local_page;
    EXPECT_EQ(send(std::move(in), c.label), std::vector<std::string>{kRefused});
  }
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(call("get_audio_status"), std::vector<std::string>{R"({"ok":true,"value":1})"});
}

TEST_F(ShellBridge, KeyIsFreshPerLaunchAndOnlyInTheBridgeScript) {
  const std::string first = key();
  // The first script holds nothing but the key assignment.
  EXPECT_EQ(headless->opened().at(0).scripts.at(0), "window.__OSTREL_IPC__ = { key: \"" + first + "\" };");
  // A fresh build makes a new App, which must draw a new key.
  build();
  EXPECT_NE(key(), first);
}

// A filled-in value is never searched again: an event's payload that holds a placeholder's text
// reaches the page as it was sent.
TEST(ShellBridgeScripts, FillingInReplacesOnlyTheTemplatesPlaceholders) {
  struct Case {
    std::string_view script;
    std::string_view event;
    std::string_view payload;
    std::string_view filled;
  };
  // The second case puts placeholder text inside the values and expects it untouched. The third
  // has an unknown name and an unclosed brace, both left as written. The fourth fills one
  // placeholder twice and leaves the empty payload unused.
  const Case cases[] = {
      {"f({event},{payload})", "\"a\"", "\"b\"", "f(\"a\",\"b\")"},
      {"f({event},{payload})", "\"{payload}\"", "\"{event}\"", "f(\"{payload}\",\"{event}\")"},
      {"{ key: {other} }{event", "x", "y", "{ key: {other} }{event"},
      {"{event}{event}", "ab", "", "abab"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fill_script(c.script, {{"event", c.event}, {"payload", c.payload}}), c.filled) << c.script;
  }
}

TEST_F(ShellBridge, NamesAreRoutedToHandlerOrPlugins) {
  // Only the exact name toggle_playback is handled, so a name differing only in case goes on to
  // "not found".
  handler = [](CommandCall call) {
    if (call.name() != "toggle_playback") return false;
    return call.resolver().answer("true");
  };
  struct Case {
    const char* name;
    std::string command;
    std::string envelope;
  };
  // "granted but served by nobody" is in the access list but no plug-in provides it, so it is "not
  // found". "not granted" fails the access check first, with its own "not allowed by ACL" text. A
  // plugin: prefix without a bar is still kept from the program's handler, as the seen check below
  // shows.
  const Case kCases[] = {
      {"program command", "toggle_playback", R"({"ok":true,"value":true})"},
      {"unknown program command", "Toggle_Playback", R"({"ok":false,"error":"Command Toggle_Playback not found"})"},
      {"empty name", "", R"({"ok":false,"error":"Command  not found"})"},
      {"version service", "plugin:app|version", R"({"ok":true,"value":"0.0.8"})"},
      {"granted but served by nobody", "plugin:fs|read_text_file",
       R"({"ok":false,"error":"Command plugin:fs|read_text_file not found"})"},
      {"not granted", "plugin:fs|remove", R"({"ok":false,"error":"Command plugin:fs|remove not allowed by ACL"})"},
      {"plug-in prefix without a bar", "plugin:app", R"({"ok":false,"error":"Command plugin:app not found"})"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call(c.command), std::vector<std::string>{c.envelope});
  }
  // "plugin:" names never reach the program's handler.
  EXPECT_EQ(seen, (std::vector<std::string>{"toggle_playback", "Toggle_Playback", ""}));
}

TEST_F(ShellBridge, EveryCallIsAnsweredExactlyOnce) {
  struct Case {
    const char* name;
    std::function<bool(CommandCall)> handler;
    std::string envelope;
  };
  // In order: a second answer returns false and is dropped. A reject after an answer returns
  // false. Returning true without answering yields the "was not answered" error. Returning false
  // after answering still sends the answer rather than "not found". An exception's message becomes
  // the error text.
  const Case kCases[] = {
      {"answered twice", [](CommandCall c) { return c.resolver().answer("1") && !c.resolver().answer("2"); },
       R"({"ok":true,"value":1})"},
      {"answered then rejected",
       [](CommandCall c) {
         c.resolver().answer("null");
         return !c.resolver().reject("late");
       },
       R"({"ok":true,"value":null})"},
      {"plain-text rejection", [](CommandCall c) { return c.resolver().reject("No audio track loaded"); },
       R"({"ok":false,"error":"No audio track loaded"})"},
      {"dropped unanswered", [](CommandCall) { return true; }, R"({"ok":false,"error":"Command cmd was not answered"})"},
      {"answered but claimed not handled", [](CommandCall c) { return !c.resolver().answer("3"); },
       R"({"ok":true,"value":3})"},
      {"threw", [](CommandCall) -> bool { throw std::runtime_error("body failed"); },
       R"({"ok":false,"error":"body failed"})"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    handler = c.handler;
    EXPECT_EQ(call("cmd"), std::vector<std::string>{c.envelope});
  }
}

// The spawned task runs off the main thread, but its answer must come back on the thread running
// the loop, which here is the test's own thread.
TEST_F(ShellBridge, AsyncTaskAnswersThroughTheMainThread) {
  std::thread::id answered_on;
  handler = [this](CommandCall call) {
    app->spawn_command(call.resolver(), [] { return Result<std::string>(std::string("\"done\"")); });
    return true;
  };
  std::vector<std::string> replies;
  App::IncomingCall in;
  in.key = key();
  in.command = "open_users_guide";
  in.local_page = true;
  // The reply callback ends the loop; without exit, run would not return.
  app->handle_call("main", std::move(in), [&](std::string e) {
    answered_on = std::this_thread::get_id();
    replies.push_back(std::move(e));
    app->exit(0);
  });
  Result<int> code = app->run();
  ASSERT_TRUE(code);
  EXPECT_EQ(replies, std::vector<std::string>{R"({"ok":true,"value":"done"})"});
  EXPECT_EQ(answered_on, std::this_thread::get_id());
}

// Each of the four calls adds three texts: filePath, missing, then the optional includeHeaders. An
// object yields the value, an error, and "absent". No payload and the array "[1]" both read as
// objects without keys. A bytes payload turns all three into errors, the optional key included.
TEST_F(ShellBridge, PayloadLookupTexts) {
  std::vector<std::string> texts;
  handler = [&](CommandCall call) {
    for (const char* key : {"filePath", "missing"}) {
      Result<const json::Value*> v = call.arg(key);
      texts.push_back(v ? (*v ? json::write_compact(**v) : "absent") : v.error());
    }
    Result<const json::Value*> optional = call.arg("includeHeaders", true);
    texts.push_back(optional ? (*optional ? "present" : "absent") : optional.error());
    return call.resolver().answer("null");
  };
  call("load_track", R"({"filePath":"/a.mp3"})");
  call("load_track");  // no payload: an empty object
  call("load_track", "[1]");
  App::IncomingCall bytes;
  bytes.key = key();
  bytes.command = "load_track";
  bytes.payload = Bytes{1, 2, 3};
  bytes.local_page = true;
  send(std::move(bytes));
  const std::string missing_file = "command load_track missing required key filePath";
  const std::string missing = "command load_track missing required key missing";
  const std::string bytes_file =
      "command load_track expected a value for key filePath but the IPC call used a bytes payload";
  const std::string bytes_missing =
      "command load_track expected a value for key missing but the IPC call used a bytes payload";
  const std::string bytes_optional =
      "command load_track expected a value for key includeHeaders but the IPC call used a bytes payload";
  EXPECT_EQ(texts, (std::vector<std::string>{"\"/a.mp3\"", missing, "absent", missing_file, missing, "absent",
                                             missing_file, missing, "absent", bytes_file, bytes_missing,
                                             bytes_optional}));
  // Wraps a lookup error with the key and command, in backticks, in front of the original text.
  EXPECT_EQ(invalid_args_text("load_track", "filePath", missing_file),
            "invalid args `filePath` for command `load_track`: command load_track missing required key filePath");
}

TEST_F(ShellBridge, MalformedPayloadIsRejectedBeforeTheHandler) {
  std::vector<std::string> replies = call("load_track", "{\"filePath\":");
  ASSERT_EQ(replies.size(), 1u);
  // Only the rejection prefix is checked, so the parser's own wording is not pinned.
  EXPECT_EQ(replies[0].rfind(R"({"ok":false,"error":")", 0), 0u) << replies[0];
  EXPECT_TRUE(seen.empty());
}

TEST_F(ShellBridge, SecondWindowWithALabelInUseIsRefused) {
  // A second main window is refused and the backend opens nothing.
  Status again = app->create_window(main_window());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "a window with label `main` already exists");
  EXPECT_EQ(headless->opened().size(), 1u);
  WindowEntry entry;
  entry.label = "guide";
  entry.url = "guide.html";
  entry.title = "Guide";
  entry.width = 820;
  entry.height = 680;
  entry.min_width = 520;
  entry.min_height = 400;
  entry.center = true;
  // The entry is copied with no second field and no scripts of its own; the theme script is added
  // next.
  WindowOptions options{entry, std::nullopt, {}};
  options.init_scripts.push_back("window.__INITIAL_THEME__ = 'mocha';");
  ASSERT_TRUE(app->create_window(options));
  // The backend receives the entry unchanged, including the url, the minimum sizes and the
  // centring.
  const HeadlessBackend::Window opened = headless->opened().at(1);
  EXPECT_EQ(opened.options.entry.url, "guide.html");
  EXPECT_EQ(opened.options.entry.min_width, 520);
  EXPECT_TRUE(opened.options.entry.center);
  // The bridge script comes first, so the page's own scripts always find the key.
  ASSERT_EQ(opened.scripts.size(), 2u);
  EXPECT_EQ(opened.scripts[0].rfind("window.__OSTREL_IPC__ = ", 0), 0u);
  EXPECT_EQ(opened.scripts[1], "window.__INITIAL_THEME__ = 'mocha';");
  EXPECT_TRUE(app->has_window("guide"));
  // The label lookup matches whole labels only, not prefixes.
  EXPECT_FALSE(app->has_window("guid"));
}

TEST_F(ShellBridge, EventsReachEveryListeningPageOnce) {
  ASSERT_TRUE(app->create_window(main_window("users_guide")));
  ASSERT_TRUE(app->create_window(main_window("silent")));
  // Listener ids count across the whole App: the two in main get 1 and 2, the one in users_guide
  // gets 3, and silent's gets 4. The unlisten calls below depend on that numbering.
  EXPECT_EQ(call("plugin:event|listen", R"({"event":"theme_changed"})"),
            std::vector<std::string>{R"({"ok":true,"value":1})"});
  call("plugin:event|listen", R"({"event":"theme_changed"})");  // a second handler in the same page
  call("plugin:event|listen", R"({"event":"theme_changed"})", "users_guide");
  call("plugin:event|listen", R"({"event":"menu_file_open"})", "silent");

  // main has two listeners but gets one script; silent listens to another event and gets none.
  EXPECT_EQ(call("plugin:event|emit", R"({"event":"theme_changed","payload":"mocha"})"),
            std::vector<std::string>{R"({"ok":true,"value":null})"});
  // The payload arrives as a JSON string literal holding JSON text, so "mocha" is encoded twice.
  const std::string script =
      R"((function(i){if(i&&typeof i.dispatch==='function')i.dispatch("theme_changed","\"mocha\"");})(window.__OSTREL_IPC__);)";
  EXPECT_EQ(headless->evaluated(), (std::vector<std::pair<std::string, std::string>>{{"main", script}, {"users_guide", script}}));

  // Native code reaches the same listeners; a removed or reloaded page hears nothing more.
  // Unlisten by id removes one listener; without an id, all of the page's for that event.
  headless->clear_evaluated();
  // Removing id 1 leaves id 2 in main, so both main and users_guide still hear the native emit.
  call("plugin:event|unlisten", R"({"event":"theme_changed","eventId":1})");
  ASSERT_TRUE(app->emit("theme_changed", "\"latte\""));
  EXPECT_EQ(headless->evaluated().size(), 2u);
  headless->clear_evaluated();
  call("plugin:event|unlisten", R"({"event":"theme_changed","eventId":3})", "users_guide");
  call("plugin:event|listen", R"({"event":"theme_changed"})", "silent");
  EXPECT_EQ(call("plugin:event|unlisten", R"({"event":"theme_changed"})", "silent"),
            std::vector<std::string>{R"({"ok":true,"value":null})"});
  // After id 3 goes and silent's unlisten without an id clears all of silent's theme_changed
  // listeners, the restarted main page drops its own. Nothing is left for theme_changed.
  app->handle_page_started("main");
  ASSERT_TRUE(app->emit("theme_changed", "\"latte\""));
  EXPECT_TRUE(headless->evaluated().empty());
  ASSERT_TRUE(app->emit("menu_file_open", "null"));
  EXPECT_EQ(headless->evaluated().size(), 1u);  // the other event's listener stayed

  struct Case {
    const char* name;
    std::string command;
    std::string payload;
    std::string envelope;
  };
  // Event names are checked on emit as on listen. A missing or non-string name fails the argument
  // lookup, with the wording shown here.
  const Case kCases[] = {
      {"bad name", "plugin:event|emit", R"({"event":"a b"})",
       R"({"ok":false,"error":"invalid event name `a b`: only letters, digits, '-', '/', ':' and '_' are allowed"})"},
      {"no name", "plugin:event|listen", "{}",
       R"({"ok":false,"error":"invalid args `event` for command `plugin:event|listen`: command plugin:event|listen missing required key event"})"},
      {"name not a string", "plugin:event|listen", R"({"event":5})",
       R"({"ok":false,"error":"invalid args `event` for command `plugin:event|listen`: invalid type: integer `5`, expected a string"})"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call(c.command, c.payload), std::vector<std::string>{c.envelope});
  }
  // A native emit applies the same name rule: the space makes it fail.
  EXPECT_FALSE(app->emit("menu recent", "null"));
}

TEST_F(ShellBridge, DialogPathsAndTheirAccess) {
  struct Case {
    const char* name;
    std::string command;
    std::string payload;
    std::optional<std::vector<std::string>> picked;
    std::string envelope;
    std::vector<std::pair<std::string, bool>> allowed;
  };
  // Opened paths are granted read-only and a saved path writable. A cancelled dialog grants
  // nothing. Without "multiple" the answer is one string; with it, an array; cancelled is null
  // either way. A missing options object fails before any dialog is shown.
  const Case kCases[] = {
      {"open several", "plugin:dialog|open",
       R"({"options":{"multiple":true,"filters":[{"name":"Audio Files","extensions":["mp3","m4b"]}]}})",
       std::vector<std::string>{"/b/BOOK.MP3", "/b/two.m4b"}, R"({"ok":true,"value":["/b/BOOK.MP3","/b/two.m4b"]})",
       {{"/b/BOOK.MP3", false}, {"/b/two.m4b", false}}},
      {"open one", "plugin:dialog|open", R"({"options":{}})", std::vector<std::string>{"/b/a.mp3"},
       R"({"ok":true,"value":"/b/a.mp3"})", {{"/b/a.mp3", false}}},
      {"open cancelled", "plugin:dialog|open", R"({"options":{"multiple":true}})", std::nullopt,
       R"({"ok":true,"value":null})", {}},
      {"save cancelled", "plugin:dialog|save", R"({"options":{}})", std::nullopt, R"({"ok":true,"value":null})", {}},
      {"save", "plugin:dialog|save", R"({"options":{"defaultPath":"AC/DC_notes.txt"}})",
       std::vector<std::string>{"/home/u/x.txt"}, R"({"ok":true,"value":"/home/u/x.txt"})", {{"/home/u/x.txt", true}}},
      {"no options", "plugin:dialog|save", "{}", std::nullopt,
       R"({"ok":false,"error":"invalid args `options` for command `plugin:dialog|save`: command plugin:dialog|save missing required key options"})",
       {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Grants are cleared per case, so allowed compares only what this call granted.
    access->picked.clear();
    headless->answer_dialogs(c.picked);
    EXPECT_EQ(call(c.command, c.payload), std::vector<std::string>{c.envelope});
    EXPECT_EQ(access->picked, c.allowed);
  }
  // The last dialog shown is the "save" case, since "no options" never opens one. Its defaultPath
  // "AC/DC_notes.txt" is proposed as "AC_DC_notes.txt", and its parent is the calling window.
  ASSERT_TRUE(headless->last_dialog());
  EXPECT_EQ(headless->last_dialog()->request.proposed_name, "AC_DC_notes.txt");
  EXPECT_EQ(headless->last_dialog()->parent, "main");
}

TEST_F(ShellBridge, ProposedNameAndFilterPatterns) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Each slash and backslash becomes an underscore. A name that is exactly ".." becomes "__". Dots
  // inside a longer name, as in ".._.._etc_passwd", are kept.
  for (const Case& c : {Case{"Book_notes.txt", "Book_notes.txt"}, Case{"../../etc/passwd", ".._.._etc_passwd"},
                        Case{"/abs/name.md", "_abs_name.md"}, Case{"a\\b.json", "a_b.json"}, Case{"..", "__"}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(single_component(c.in), c.out);
  }
  // Each letter is bracketed in both cases and digits stay as they are, so "mp3" becomes
  // "*.[mM][pP]3". The "*" wildcard passes through unchanged.
  EXPECT_EQ(extension_pattern("mp3"), "*.[mM][pP]3");
  EXPECT_EQ(extension_pattern("m4b"), "*.[mM]4[bB]");
  EXPECT_EQ(extension_pattern("*"), "*");
}

TEST_F(ShellBridge, WriteTextFileNeedsAWritablePath) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "shell_bridge_fs";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string ok = (dir / "export.txt").string();
  const std::string read_only = (dir / "picked.txt").string();
  // The grant is writable, but the parent is a regular file created just below, so the OS refuses
  // and its error number 20 appears in the message.
  const std::string blocked = (dir / "file" / "x.txt").string();  // its folder is a file
  std::ofstream(dir / "file") << "x";
  access->allow_picked_path(ok, true);
  access->allow_picked_path(read_only, false);
  access->allow_picked_path(blocked, true);
  // Builds the JSON by plain concatenation, so the path must hold no quote or backslash. The
  // contents use a JSON \n escape and a non-ASCII character to check that the text is written back
  // byte for byte.
  auto payload = [](const std::string& path) { return R"({"path":")" + path + R"(","contents":"Zeile 1\nä"})"; };

  EXPECT_EQ(call("plugin:fs|write_text_file", payload(ok)), std::vector<std::string>{R"({"ok":true,"value":null})"});
  EXPECT_EQ(test_support::read_file(ok), "Zeile 1\nä");
  // A read-only grant does not allow writing: the call is refused as forbidden and no file
  // appears.
  EXPECT_EQ(call("plugin:fs|write_text_file", payload(read_only)),
            std::vector<std::string>{R"({"ok":false,"error":"forbidden path: )" + read_only + R"("})"});
  EXPECT_FALSE(std::filesystem::exists(read_only));
  EXPECT_EQ(call("plugin:fs|write_text_file", payload(blocked)),
            std::vector<std::string>{R"({"ok":false,"error":"failed to write )" + blocked +
                                     R"x(: Not a directory (os error 20)"})x"});
  // A NUL in the page's path is shown escaped, never as the raw character.
  EXPECT_EQ(call("plugin:fs|write_text_file", payload(ok + "\\u0000x")),
            std::vector<std::string>{R"({"ok":false,"error":"forbidden path: )" + ok + R"(\\u0000x"})"});
  std::filesystem::remove_all(dir);
}

TEST_F(ShellBridge, WriteTextFileOpensWhatTheScopeAnsweredAndFollowsOnlyAPickedLink) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "shell_bridge_fs_links";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "outside.txt") << "outside";
  std::ofstream(dir / "synced.txt") << "old notes";
  std::filesystem::create_symlink(dir / "outside.txt", dir / "link.txt");
  std::filesystem::create_symlink(dir / "synced.txt", dir / "picked-link.txt");
  const std::string link = (dir / "link.txt").string();
  const std::string picked_link = (dir / "picked-link.txt").string();
  const std::string asked = (dir / "asked.txt").string();
  // The link is allowed only as a pattern match, not as a user pick. The write must then refuse to
  // follow it, and the OS answers with error 40.
  access->in_patterns.insert(link);  // as a link met in the program's own folders
  access->allow_picked_path(picked_link, true);
  access->allow_picked_path(asked, true);
  // The access scope resolves asked.txt to checked.txt; the write must go to the resolved path and
  // leave asked.txt uncreated.
  access->resolved_as[asked] = (dir / "checked.txt").string();
  auto payload = [](const std::string& path) { return R"({"path":")" + path + R"(","contents":"x"})"; };
  auto read = [](const std::filesystem::path& p) { return test_support::read_file(p); };

  EXPECT_EQ(call("plugin:fs|write_text_file", payload(link)),
            std::vector<std::string>{R"({"ok":false,"error":"failed to write )" + link +
                                     R"x(: Too many levels of symbolic links (os error 40)"})x"});
  // The link's target is untouched and the link itself still exists.
  EXPECT_EQ(read(dir / "outside.txt"), "outside");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.txt"));

  // The name the user picked in the save dialog is written through its link, which stays.
  EXPECT_EQ(call("plugin:fs|write_text_file", payload(picked_link)), std::vector<std::string>{R"({"ok":true,"value":null})"});
  EXPECT_EQ(read(dir / "synced.txt"), "x");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "picked-link.txt"));

  EXPECT_EQ(call("plugin:fs|write_text_file", payload(asked)), std::vector<std::string>{R"({"ok":true,"value":null})"});
  EXPECT_EQ(read(dir / "checked.txt"), "x");
  EXPECT_FALSE(std::filesystem::exists(asked));
  std::filesystem::remove_all(dir);
}

TEST_F(ShellBridge, ArgumentsThatCouldNotBeReadAreRefusedBeforeRouting) {
  handler = [](CommandCall call) { return call.resolver().answer("1"); };
  for (const char* command : {"get_audio_status", "plugin:fs|write_text_file", "no_such_command"}) {
    SCOPED_TRACE(command);
    App::IncomingCall in;
    in.key = key();
    in.command = command;
    // Arguments that were unreadable are refused the same way for a program command, a plug-in
    // command and an unknown name. None reaches the handler, and none gets "not found".
    in.payload = App::UnreadablePayload{};
    in.local_page = true;
    EXPECT_EQ(send(std::move(in)),
              std::vector<std::string>{R"({"ok":false,"error":"call refused: its arguments could not be read as JSON"})"});
  }
  EXPECT_TRUE(seen.empty());
}

TEST_F(ShellBridge, ExitSendsTheFinalEventAfterTheRequest) {
  std::vector<std::string> events;
  // The spawned task asks for exit code 3 from outside setup. run must pass the code through to
  // both exit events and return it.
  build([](AppBuilder& b) {
    b.setup([](App& a) {
      a.spawn([&a] { a.exit(3); });
      return Status{};
    });
  });
  Result<int> code = app->run([&](App&, const RunEvent& e) {
    // Each event is recorded as kind number and exit code; per the comment below, kinds 0, 1 and 2
    // are Ready, ExitRequested and Exit.
    events.push_back(std::to_string(static_cast<int>(e.kind)) + ":" + std::to_string(e.exit_code));
  });
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 3);
  // Ready, ExitRequested(3), then the final Exit(3).
  EXPECT_EQ(events, (std::vector<std::string>{"0:0", "1:3", "2:3"}));
}

// Work still under way on a lane when the exit is asked for (a note being saved) is done
// before the final event, and so before the process ends.
TEST_F(ShellBridge, TheLanesWorkIsDoneBeforeTheFinalEvent) {
  // Shared with the tasks, which may outlive this body when they are not waited for.
  auto gate = std::make_shared<std::promise<void>>();
  auto written = std::make_shared<std::atomic<bool>>(false);
  // Both tasks run on the "data files" lane. The first blocks until ExitRequested opens the gate,
  // so the second, queued behind it, can only run after the exit request. written_at_exit then
  // shows whether the lane was drained before the final Exit event.
  build([&](AppBuilder& b) {
    b.setup([gate, written](App& a) {
      a.spawn([opened = gate->get_future().share()] { opened.wait(); }, "data files");
      a.spawn([written] { *written = true; }, "data files");
      // Exit is requested during setup, before the loop starts, while the lane is still blocked.
      a.exit(0);
      return Status{};
    });
  });
  bool written_at_exit = false;
  Result<int> code = app->run([&](App&, const RunEvent& e) {
    if (e.kind == RunEvent::Kind::ExitRequested) gate->set_value();
    if (e.kind == RunEvent::Kind::Exit) written_at_exit = *written;
  });
  ASSERT_TRUE(code);
  EXPECT_TRUE(written_at_exit);
}

TEST_F(ShellBridge, ClosingTheLastWindowEndsTheLoopWithZero) {
  std::vector<std::string> window_events;
  // The spawned task closes the only window. With no window left the loop ends with code 0, after
  // the window hook has heard events 0 and 1 for main.
  build([&](AppBuilder& b) {
    b.on_window_event([&](App&, const std::string& label, WindowEvent e) {
      window_events.push_back(label + ":" + std::to_string(static_cast<int>(e)));
    });
    b.setup([](App& a) {
      a.spawn([&a] { EXPECT_TRUE(a.close_window("main")); });
      return Status{};
    });
  });
  Result<int> code = app->run();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(window_events, (std::vector<std::string>{"main:0", "main:1"}));
}

// Each window keeps its own count: the guide's page ending once does not make the main page's
// first end look like a second. The hooks hear each end before the page is loaded anew.
TEST_F(ShellBridge, APageThatEndsIsLoadedAgainOnceAndASecondEndOfTheSameWindowEndsTheProgram) {
  std::vector<std::string> heard;
  build([&](AppBuilder& b) {
    b.on_window_event([&](App&, const std::string& label, WindowEvent e) {
      if (e != WindowEvent::ContentEnded) return;
      // Records the backend's request count as the hook sees it. This shows the hook runs before
      // the reload is requested: 2 means only the two opens had happened.
      heard.push_back(label + " ended; requests so far " + std::to_string(headless->requests().size()));
    });
    // A second window is opened in setup, so main and users_guide each keep their own end count.
    b.setup([](App& a) {
      WindowOptions guide = main_window("users_guide");
      return a.create_window(guide);
    });
  });
  Result<int> code = app->run([&](App&, const RunEvent& e) {
    if (e.kind != RunEvent::Kind::Ready) return;
    // One end of users_guide and two of main: only main's second end exits, with
    // kPageLostExitCode, after a message to the user.
    headless->end_content("users_guide");
    headless->end_content("main");
    headless->end_content("main");
  });
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, kPageLostExitCode);
  EXPECT_EQ(heard, (std::vector<std::string>{"users_guide ended; requests so far 2", "main ended; requests so far 3",
                                             "main ended; requests so far 4"}));
  EXPECT_EQ(headless->requests(),
            (std::vector<std::string>{"open main", "open users_guide", "reload users_guide", "reload main",
                                      "message main: The window's page stopped working twice in a short time, so the "
                                      "program will now close."}));
}

// A page that would lose the user's work listens for its window's close request: the window then
// stays and the page is told, so it can ask first; without the listener the window closes.
TEST_F(ShellBridge, ACloseRequestGoesToAPageListeningForIt) {
  std::vector<std::string> window_events;
  build([&](AppBuilder& b) {
    b.on_window_event([&](App&, const std::string& label, WindowEvent e) {
      window_events.push_back(label + ":" + std::to_string(static_cast<int>(e)));
    });
  });
  // The close request is turned into an event for the listening page, which keeps the window open.
  call("plugin:event|listen", R"({"event":"close_requested"})");
  headless->clear_evaluated();
  ASSERT_TRUE(app->close_window("main"));
  EXPECT_TRUE(app->has_window("main"));
  // The window hook hears nothing while the page decides.
  EXPECT_TRUE(window_events.empty());  // nor is the close request passed on (the guide stays)
  const std::string script =
      R"((function(i){if(i&&typeof i.dispatch==='function')i.dispatch("close_requested","null");})(window.__OSTREL_IPC__);)";
  EXPECT_EQ(headless->evaluated(), (std::vector<std::pair<std::string, std::string>>{{"main", script}}));

  // A page loaded anew listens no more: its window closes as its close button asks.
  app->handle_page_started("main");
  ASSERT_TRUE(app->close_window("main"));
  EXPECT_FALSE(app->has_window("main"));
  EXPECT_EQ(window_events, (std::vector<std::string>{"main:0", "main:1"}));
}

// A page whose script is busy never runs the close request it was told of: once it has not
// taken it up in time, the window layer asks the user itself. "Wait" waits as long again and
// asks anew; "Close" closes the window as though no page had listened (the guide goes with it).
TEST_F(ShellBridge, ACloseRequestThePageDoesNotTakeUpInTimeIsAskedAboutNatively) {
  std::vector<std::string> window_events;
  build([&](AppBuilder& b) {
    b.on_window_event([&](App&, const std::string& label, WindowEvent e) {
      window_events.push_back(label + ":" + std::to_string(static_cast<int>(e)));
    });
  });
  const std::string question = "ask main: The window is not responding. Close it anyway? [Wait|Close]";
  const auto asked = [&] {
    const std::vector<std::string> requests = headless->requests();
    return std::count(requests.begin(), requests.end(), question);
  };
  call("plugin:event|listen", R"({"event":"close_requested"})");
  headless->clear_evaluated();
  // With scripts held, evaluated scripts are recorded but never run, as for a busy page.
  headless->hold_scripts(true);
  ASSERT_TRUE(app->close_window("main"));
  ASSERT_TRUE(app->close_window("main"));  // a second press while the first is unheard
  // The second press does not tell the page again or start another timer: one script and one
  // 5-second timer.
  EXPECT_EQ(headless->evaluated().size(), 1u);
  EXPECT_EQ(headless->timers(), std::vector<std::chrono::milliseconds>{std::chrono::seconds(5)});
  EXPECT_EQ(asked(), 0);

  // The expired timer makes the backend ask the user. Answer 0 (Wait) starts the same timer again,
  // and its expiry asks a second time.
  EXPECT_EQ(headless->run_timers(), 1u);
  EXPECT_EQ(asked(), 1);
  ASSERT_TRUE(headless->answer_question(0));  // Wait
  EXPECT_TRUE(app->has_window("main"));
  EXPECT_TRUE(window_events.empty());
  EXPECT_EQ(headless->run_timers(), 1u);
  EXPECT_EQ(asked(), 2);
  // Answer 1 (Close) closes the window, so the hook now hears events 0 and 1.
  ASSERT_TRUE(headless->answer_question(1));  // Close
  EXPECT_FALSE(app->has_window("main"));
  EXPECT_EQ(window_events, (std::vector<std::string>{"main:0", "main:1"}));
  EXPECT_EQ(headless->evaluated().size(), 1u);  // the page was not told again
}

// A page that runs the close request in time decides alone: no native question follows, also
// when it answers only after a "Wait"; the next close is told to it anew.
TEST_F(ShellBridge, APageThatTakesUpTheCloseRequestIsNotOverruled) {
  const auto questions = [&] {
    std::vector<std::string> out;
    for (const std::string& r : headless->requests()) {
      if (r.starts_with("ask ")) out.push_back(r);
    }
    return out;
  };
  call("plugin:event|listen", R"({"event":"close_requested"})");
  headless->clear_evaluated();
  ASSERT_TRUE(app->close_window("main"));
  // Here the script ran before the timer fired, so the expired timer asks nothing.
  EXPECT_EQ(headless->run_timers(), 1u);
  EXPECT_TRUE(questions().empty());

  headless->hold_scripts(true);
  ASSERT_TRUE(app->close_window("main"));
  EXPECT_EQ(headless->run_timers(), 1u);
  EXPECT_EQ(questions().size(), 1u);
  // After Wait the scripts are released, so the page takes up the request. The next timer then
  // asks no further question and the window stays.
  ASSERT_TRUE(headless->answer_question(0));  // Wait, and the page catches up meanwhile
  headless->hold_scripts(false);
  EXPECT_EQ(headless->run_timers(), 1u);
  EXPECT_EQ(questions().size(), 1u);
  EXPECT_TRUE(app->has_window("main"));
  // One script per close press: each new close is told to the page again.
  EXPECT_EQ(headless->evaluated().size(), 2u);
}

// Once the page's process has ended, nothing listens until the page loaded anew does: a close
// request in between closes the window.
TEST_F(ShellBridge, BetweenTheEndOfAPageAndItsReloadTheWindowCloses) {
  call("plugin:event|listen", R"({"event":"close_requested"})");
  // The page's process ending drops its listener at once, before any reload.
  headless->end_content("main");
  headless->clear_evaluated();
  ASSERT_TRUE(app->close_window("main"));
  EXPECT_FALSE(app->has_window("main"));
  EXPECT_TRUE(headless->evaluated().empty());
}

TEST_F(ShellBridge, SetupFailureStopsStartUp) {
  build([](AppBuilder& b) { b.setup([](App&) { return Status(fail("main window missing from app.conf")); }); });
  Result<int> code = app->run();
  ASSERT_FALSE(code);
  // A setup failure stops run with the hook's message behind two fixed prefixes, and no exit code
  // is returned.
  EXPECT_EQ(code.error(), "Failed to setup app: error encountered during setup hook: main window missing from app.conf");
}

struct Counter {
  int value = 0;
};

TEST_F(ShellBridge, ManagedStateIsFoundByType) {
  auto counter = std::make_shared<Counter>();
  // The shared pointer is managed as it is, so the handler's increment shows on the same object
  // the test holds.
  build([&](AppBuilder& b) { b.manage(counter); });
  handler = [](CommandCall call) {
    Counter* c = call.state<Counter>();
    // State is found by exact type: Counter is there and std::string, never managed, is null.
    if (c == nullptr || call.state<std::string>() != nullptr) return call.resolver().reject("no state");
    return call.resolver().answer(std::to_string(++c->value));
  };
  EXPECT_EQ(call("count"), std::vector<std::string>{R"({"ok":true,"value":1})"});
  EXPECT_EQ(counter->value, 1);
}

}  // namespace
}  // namespace ostrel::shell
