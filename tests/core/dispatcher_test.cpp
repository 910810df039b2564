// The dispatcher: selection by exact name, argument decoding in order with only the first
// failure reported, and exactly one answer for every call.

#include <gtest/gtest.h>

#include "command_harness.h"

namespace ostrel::core::testing {
namespace {

// Runs all 34 commands through the real dispatcher in one harness, so state carries from case to
// case: load_track comes before the playback commands, and the note is added before it is updated
// or deleted.
TEST(CoreDispatcher, EveryCommandAnswersExactlyOnce) {
  CommandHarness h;
  // A 10-second square-tone WAV under the harness root; load_track's duration of 10 matches it.
  const std::string book = h.book("tale.wav");
  // Its id n1 is the note that update_track_note and delete_track_note later target, so those
  // cases depend on add_track_note having run first.
  const std::string note = R"({"id":"n1","track_path":")" + book +
                           R"(","page":"1","line":"2","timestamp":1.5,"formatted_time":"00:00:02","text":"t","created_at":1})";
  // Written by share_corrections_file and then read by the preview and import cases that follow
  // it.
  const std::string shared = (h.root / "shared.json").string();
  struct Case {
    const char* name;
    std::string payload;
  };
  // quit_app comes last: it ends the loop.
  const Case kCases[] = {
      {"load_track", R"({"filePath":")" + book + R"(","startTime":0,"duration":10})"},
      {"play_audio", "{}"},
      {"pause_audio", "{}"},
      {"toggle_playback", "{}"},
      {"seek_audio_to", R"({"seconds":2})"},
      {"seek_audio_relative", R"({"deltaSeconds":-1})"},
      {"set_audio_volume", R"({"volume":0.5})"},
      {"set_audio_speed", R"({"speed":1.5})"},
      {"get_audio_status", "{}"},
      {"scan_track_metadata", R"({"filePath":")" + book + R"("})"},
      {"parse_time_string", R"({"timeStr":"1:30"})"},
      {"format_time_string", R"({"seconds":90})"},
      {"get_saved_position", R"({"filePath":")" + book + R"("})"},
      {"save_playback_position", R"({"filePath":")" + book + R"(","position":3,"duration":10})"},
      {"get_recent_files", "{}"},
      {"clear_recent_files", "{}"},
      {"get_track_notes", R"({"filePath":")" + book + R"("})"},
      {"add_track_note", R"({"note":)" + note + "}"},
      {"update_track_note",
       R"({"trackPath":")" + book + R"(","noteId":"n1","update":{"text":"u","timestamp":2,"formatted_time":"00:00:02"}})"},
      {"export_track_notes", R"({"notes":[)" + note + R"(],"trackTitle":"Tale","format":"tsv"})"},
      {"share_corrections_file", R"({"trackPath":")" + book + R"(","destPath":")" + shared + R"("})"},
      {"preview_corrections_import", R"({"trackPath":")" + book + R"(","srcPath":")" + shared + R"("})"},
      {"import_corrections_file", R"({"trackPath":")" + book + R"(","srcPath":")" + shared + R"("})"},
      {"delete_track_note", R"({"trackPath":")" + book + R"(","noteId":"n1"})"},
      {"get_app_preferences", "{}"},
      {"update_app_preferences",
       R"({"prefs":{"seek_backward_sec":5,"seek_forward_sec":10,"theme":"latte","auto_save_interval_sec":5}})"},
      {"get_data_folder", "{}"},
      {"updates_configured", "{}"},
      {"open_users_guide", "{}"},
      {"close_users_guide", "{}"},
      {"get_users_guide_content", "{}"},
      {"rebuild_recent_menu", R"({"paths":["a"]})"},
      {"set_track_menu_enabled", R"({"enabled":true})"},
      {"quit_app", "{}"},
  };
  // Keeps the table in step with the command set; a new command needs a case here and a new count.
  ASSERT_EQ(std::size(kCases), 34u);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const CallOutcome outcome = h.call(c.name, c.payload);
    // True only when the invoke handler's dispatch matched the name.
    EXPECT_TRUE(h.last_handled());
    // CountingResponder already fails the test on a second use; this also catches a handler that
    // never answered.
    EXPECT_EQ(h.last_uses(), 1);
    // Every body ran: none of these calls is refused for its name or its arguments.
    EXPECT_NE(outcome.text, "Command " + std::string(c.name) + " not found");
    // A decode failure would start with this text, so no case here may fail on its arguments.
    EXPECT_EQ(outcome.text.find("invalid args"), std::string::npos) << outcome.text;
  }
  // The 0 comes from quit_app, the last case; exit_code waits up to 10 seconds for the loop to
  // end.
  EXPECT_EQ(h.exit_code(), 0);
}

// Every near miss differs from a real name by case, spacing, a prefix, a suffix or truncation, or
// is empty.
TEST(CoreDispatcher, ANameSelectsACommandOnlyWhenItMatchesExactly) {
  CommandHarness h;
  const std::string kNames[] = {
      "Load_Track", "load_track ", "loadTrack", "", "quit_ap", "preview_corrections_import_", " load_track",
      "LOAD_TRACK", "load_track\n", "plugin:load_track",
  };
  for (const std::string& name : kNames) {
    SCOPED_TRACE("[" + name + "]");
    // The rejection text carries the name verbatim, so the empty name gives "Command  not found"
    // with two spaces.
    EXPECT_EQ(h.call(name, R"({"filePath":"x","startTime":0,"duration":0})"), reject("Command " + name + " not found"));
    // The dispatcher saw the call but matched nothing, so its fresh responder records no use.
    EXPECT_FALSE(h.last_handled());
    EXPECT_EQ(h.last_uses(), 0);
  }
  // Beside them, the shortest command name selects its command.
  EXPECT_EQ(h.call("quit_app"), answer("null"));
}

TEST(CoreDispatcher, ArgumentsAreDecodedInOrderAndOnlyTheFirstFailureIsReported) {
  CommandHarness h;
  // Shared by four cases below: filePath is decoded before startTime and duration, so a missing or
  // non-object payload always reports filePath.
  const std::string kMissingPath =
      "invalid args `filePath` for command `load_track`: command load_track missing required key filePath";
  struct Case {
    const char* name;
    const char* command;
    std::optional<std::string> payload;
    CallOutcome expected;
  };
  // Each case checks the whole rejection text; where two arguments are wrong, only the first in
  // decode order appears.
  const Case kCases[] = {
      {"no arguments at all", "load_track", std::nullopt, reject(kMissingPath)},
      {"array payload", "load_track", "[\"x\",0,0]", reject(kMissingPath)},
      {"null payload", "load_track", "null", reject(kMissingPath)},
      {"neither filePath nor startTime", "load_track", R"({"duration":1})", reject(kMissingPath)},
      {"a string for a number", "load_track", R"({"filePath":"x","startTime":"5","duration":1})",
       reject("invalid args `startTime` for command `load_track`: invalid type: string \"5\", expected f64")},
      {"null for a number", "seek_audio_to", R"({"seconds":null})",
       reject("invalid args `seconds` for command `seek_audio_to`: invalid type: null, expected f64")},
      {"wrong key case", "seek_audio_to", R"({"Seconds":1})",
       reject("invalid args `seconds` for command `seek_audio_to`: command seek_audio_to missing required key seconds")},
      {"a number for a text", "get_saved_position", R"({"filePath":5})",
       reject("invalid args `filePath` for command `get_saved_position`: invalid type: integer `5`, expected a string")},
      {"a boolean for a 32-bit number", "set_audio_volume", R"({"volume":true})",
       reject("invalid args `volume` for command `set_audio_volume`: invalid type: boolean `true`, expected f32")},
      {"a text for a boolean", "set_track_menu_enabled", R"({"enabled":"yes"})",
       reject("invalid args `enabled` for command `set_track_menu_enabled`: invalid type: string \"yes\", expected a boolean")},
      {"a text for a list", "rebuild_recent_menu", R"({"paths":"a"})",
       reject("invalid args `paths` for command `rebuild_recent_menu`: invalid type: string \"a\", expected a sequence")},
      {"a number in a list of text", "rebuild_recent_menu", R"({"paths":["a",1]})",
       reject("invalid args `paths` for command `rebuild_recent_menu`: invalid type: integer `1`, expected a string")},
      {"format and includeHeaders both wrong", "export_track_notes",
       R"({"notes":[],"trackTitle":"T","format":"TSV","includeHeaders":1})",
       reject("invalid args `format` for command `export_track_notes`: unknown variant `TSV`, expected one of `json`, "
              "`tsv`, `table`")},
      {"includeHeaders a number", "export_track_notes",
       R"({"notes":[],"trackTitle":"T","format":"json","includeHeaders":1})",
       reject("invalid args `includeHeaders` for command `export_track_notes`: invalid type: integer `1`, expected a "
              "boolean")},
      {"includeHeaders null", "export_track_notes",
       R"({"notes":[],"trackTitle":"T","format":"tsv","includeHeaders":null})", answer("\"\"")},
      {"includeHeaders absent", "export_track_notes", R"({"notes":[],"trackTitle":"T","format":"tsv"})",
       answer("\"\"")},
      {"unknown keys ignored, an integer number taken", "format_time_string", R"({"seconds":30,"extra":[1]})",
       answer("\"00:00:30\"")},
      {"no page arguments: any payload runs", "get_recent_files", "[1,2]", answer("[]")},
      {"a body's own error text unchanged", "toggle_playback", "{}", reject("No audio track loaded")},
      {"prefs missing a required field", "update_app_preferences", R"({"prefs":{"seek_backward_sec":5}})",
       reject("invalid args `prefs` for command `update_app_preferences`: missing field `seek_forward_sec`")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Every call here reaches a responder once, whether it decodes or not.
    EXPECT_EQ(h.call(c.command, c.payload), c.expected);
    EXPECT_EQ(h.last_uses(), 1);
  }
  // No failed decode reached the audio thread.
  EXPECT_EQ(h.call("get_audio_status"),
            answer(R"({"is_playing":false,"current_time":0.0,"duration":0.0,"volume":1.0,"speed":1.0,)"
                   R"("current_track":null,"levels":null})"));
}

// A bytes payload, which a page sends as a typed array, is not a JSON payload.
TEST(CoreDispatcher, ABytesPayloadFailsTheFirstPageArgumentAndNothingElse) {
  // The harness's call() only sends JSON, so this builds an IncomingCall by hand with a raw bytes
  // payload and the window's call key.
  CommandHarness h;
  const auto send_bytes = [&](const std::string& command) {
    auto outcome = std::make_shared<std::promise<CallOutcome>>();
    h.app->run_on_main([&h, command, outcome] {
      shell::App::IncomingCall call;
      const std::string script = h.backend->windows().at("main").scripts.at(0);
      // The key sits after `key: "` in the first script injected into the main window; that prefix
      // is 6 characters, hence the + 6, and the key runs to the next quote.
      const std::size_t at = script.find("key: \"") + 6;
      call.key = script.substr(at, script.find('"', at) - at);
      call.command = command;
      call.payload = shell::Bytes{1, 2, 3};
      call.local_page = true;
      h.app->handle_call("main", std::move(call),
                         [outcome](const std::string& e) { outcome->set_value(read_envelope(e)); });
    });
    // Blocks the test thread until the main thread, which runs handle_call, fills the promise.
    return outcome->get_future().get();
  };
  EXPECT_EQ(send_bytes("load_track"),
            reject("invalid args `filePath` for command `load_track`: command load_track expected a value for key "
                   "filePath but the IPC call used a bytes payload"));
  // These two commands take no page arguments, so the bytes payload is never decoded: one returns
  // its own error and the other its empty list.
  EXPECT_EQ(send_bytes("toggle_playback"), reject("No audio track loaded"));
  EXPECT_EQ(send_bytes("get_recent_files"), answer("[]"));
}

TEST(CoreDispatcher, WithoutManagedStateTheStateArgumentFailsFirst) {
  // Without manage_state, the state argument is decoded before any page argument and fails first.
  CommandHarness h({.manage_state = false});
  EXPECT_EQ(h.call("load_track", "{}"),
            reject("state not managed for field `state` on command `load_track`. You must call `.manage()` before "
                   "using this command"));
  // Even the wrong type for paths is not reported; the state failure comes first.
  EXPECT_EQ(h.call("rebuild_recent_menu", R"({"paths":1})"),
            reject("state not managed for field `state` on command `rebuild_recent_menu`. You must call `.manage()` "
                   "before using this command"));
  // Commands without state still run.
  EXPECT_EQ(h.call("format_time_string", R"({"seconds":0.5})"), answer("\"00:00:01\""));
  // Follows whether this build was configured with an update host and key.
  EXPECT_EQ(h.call("updates_configured"), answer(configured_updates() ? "true" : "false"));
}

// A number a body returns as not finite is null; format_time_string saturates.
TEST(CoreDispatcher, NumbersAndTimeTexts) {
  CommandHarness h;
  struct Case {
    const char* command;
    std::string payload;
    CallOutcome expected;
  };
  // Worked values: "1:02:03" is 3600 + 120 + 3 = 3723; spaces around each part are ignored, giving
  // 90.5; a single part is rejected; 3661.5 rounds to 3662, which is 01:01:02; hours do not wrap,
  // so 360000 gives 100 hours; negatives clamp to zero; 1e20 and 1e300 give the same text; and an
  // unknown file has no saved position.
  const Case kCases[] = {
      {"parse_time_string", R"({"timeStr":"1:30"})", answer("90.0")},
      {"parse_time_string", R"({"timeStr":" 1 : 30.5 "})", answer("90.5")},
      {"parse_time_string", R"({"timeStr":"1:02:03"})", answer("3723.0")},
      {"parse_time_string", R"({"timeStr":"inf:00"})", answer("null")},
      {"parse_time_string", R"({"timeStr":"90"})", reject("Timestamp must be in hh:mm:ss or mm:ss format")},
      {"parse_time_string", R"({"timeStr":"x:10"})", reject("Invalid minutes format")},
      {"parse_time_string", R"({"timeStr":"1:2:x"})", reject("Invalid seconds format")},
      {"format_time_string", R"({"seconds":0.49})", answer("\"00:00:00\"")},
      {"format_time_string", R"({"seconds":2.5})", answer("\"00:00:03\"")},
      {"format_time_string", R"({"seconds":3661.5})", answer("\"01:01:02\"")},
      {"format_time_string", R"({"seconds":86399.4})", answer("\"23:59:59\"")},
      {"format_time_string", R"({"seconds":360000})", answer("\"100:00:00\"")},
      {"format_time_string", R"({"seconds":-3})", answer("\"00:00:00\"")},
      {"format_time_string", R"({"seconds":1e20})", answer("\"5124095576030431:00:15\"")},
      {"format_time_string", R"({"seconds":1e300})", answer("\"5124095576030431:00:15\"")},
      {"get_saved_position", R"({"filePath":"/nowhere/at/all.m4b"})", answer("null")},
  };
  for (const Case& c : kCases) {
    // The trace uses the payload because several cases share a command name.
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(h.call(c.command, c.payload), c.expected);
  }
}

}  // namespace
}  // namespace ostrel::core::testing
