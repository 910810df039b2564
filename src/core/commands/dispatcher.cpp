// The command table: one wrapper per command, named invoke_ and the command's name, where its
// body runs, and the selection by exact name. A wrapper decodes the arguments in the table's
// order (implicit ones first) and gives the body; the body runs on the window's thread or on a
// worker as its row says, and its outcome answers the call exactly once.

#include <algorithm>
#include <array>

#include "core/app_state.h"
#include "core/commands.h"
#include "core/commands/arguments.h"
#include "core/commands/bodies.h"
#include "core/history.h"
#include "core/menu.h"
#include "core/users_guide.h"
#include "metadata/time_string.h"

namespace ostrel::core {
namespace {

using commands::Arguments;
using commands::Body;
using commands::body;
using shell::CommandCall;

// ---- playback --------------------------------------------------------------------------

Body invoke_load_track(const CommandCall& call, Responder& out) {
  // Each wrapper asks for the state before any page argument, so a missing state is the one
  // rejection. After the first refusal, every later get returns nullopt without decoding, and ok()
  // turns false. Once ok() holds, every optional here has a value, so the dereferences in the
  // capture list are sound.
  Arguments args(call, out);
  AppState* state = args.state();
  auto path = args.get<std::string>("filePath");
  auto start = args.get<double>("startTime");
  auto duration = args.get<double>("duration");
  // An empty Body tells dispatch that the call was already rejected through `out`. Nothing else
  // may answer it, because a call is answered exactly once.
  if (!args.ok()) return {};
  // Everything is captured by value, since this body runs later on the audio lane. The AppState
  // pointer stays valid because the state lives until the process ends.
  return body([state, path = *path, start = *start, duration = *duration] {
    return load_track(*state, path, start, duration);
  });
}

Body invoke_play_audio(const CommandCall& call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  if (!args.ok()) return {};
  // Whatever play answers goes through encode: a Status becomes "null" or its failure text,
  // unchanged.
  return body([state] { return state->audio.play(); });
}

Body invoke_pause_audio(const CommandCall& call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  if (!args.ok()) return {};
  // The pause and its position recording both run inside this one audio-lane task. The recording
  // therefore sees the status read just before this pause, and not one taken after a later
  // command.
  return body([state] { return pause_audio(*state); });
}

Body invoke_toggle_playback(const CommandCall& call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  if (!args.ok()) return {};
  return body([state] { return toggle_playback(*state); });
}

Body invoke_seek_audio_to(const CommandCall& call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  auto seconds = args.get<double>("seconds");
  if (!args.ok()) return {};
  return body([state, seconds = *seconds] { return state->audio.seek_to(seconds); });
}

Body invoke_seek_audio_relative(const CommandCall& call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  auto delta = args.get<double>("deltaSeconds");
  if (!args.ok()) return {};
  return body([state, delta = *delta] { return state->audio.seek_relative(delta); });
}

// The volume decodes as a float, so a page number outside float's range is the decoder's to refuse
// here, before any body exists.
Body invoke_set_audio_volume(const CommandCall& call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  auto volume = args.get<float>("volume");
  if (!args.ok()) return {};
  // set_audio_volume returns nothing, so the lambda answers an empty Status, which encode turns
  // into the JSON text "null".
  return body([state, volume = *volume] {
    set_audio_volume(*state, volume);
    return Status{};
  });
}

Body invoke_set_audio_speed(const CommandCall& call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  auto speed = args.get<float>("speed");
  if (!args.ok()) return {};
  return body([state, speed = *speed] {
    state->audio.set_speed(speed);
    return Status{};
  });
}

// This runs on the window's thread, as its row says, so status_now must not wait on the audio
// thread.
Body invoke_get_audio_status(const CommandCall& call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  if (!args.ok()) return {};
  return body([state] { return state->audio.status_now(); });
}

// ---- track metadata ----------------------------------------------------------------------

Body invoke_scan_track_metadata(const CommandCall& call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  auto path = args.get<std::string>("filePath");
  if (!args.ok()) return {};
  return body([state, path = *path] { return scan_track_metadata(*state, path); });
}

// This takes no state, so it does not call state(). It works even when no AppState is managed, and
// its only possible rejection is the "timeStr" argument.
Body invoke_parse_time_string(const CommandCall& call, Responder& out) {
  Arguments args(call, out);
  auto text = args.get<std::string>("timeStr");
  if (!args.ok()) return {};
  return body([text = *text] { return metadata::parse_time_string(text); });
}

Body invoke_format_time_string(const CommandCall& call, Responder& out) {
  Arguments args(call, out);
  auto seconds = args.get<double>("seconds");
  if (!args.ok()) return {};
  return body([seconds = *seconds] { return metadata::format_time_string(seconds); });
}

// ---- playback history --------------------------------------------------------------------

Body invoke_get_saved_position(const CommandCall& call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  auto path = args.get<std::string>("filePath");
  if (!args.ok()) return {};
  // The row puts this on the data-files lane, behind any pending save_playback_position, so a
  // lookup sent after a save sees it.
  return body([state, path = *path] { return lookup_saved_position(*state->store, path); });
}

Body invoke_save_playback_position(const CommandCall& call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  auto path = args.get<std::string>("filePath");
  auto position = args.get<double>("position");
  auto duration = args.get<double>("duration");
  if (!args.ok()) return {};
  return body([state, path = *path, position = *position, duration = *duration] {
    return record_position(*state->store, path, position, duration);
  });
}

Body invoke_get_recent_files(const CommandCall& call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  if (!args.ok()) return {};
  return body([state] { return recent_files(*state->store, kRecentFilesLimit); });
}

Body invoke_clear_recent_files(const CommandCall& call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  if (!args.ok()) return {};
  return body([state] { return clear_recent(*state->store); });
}

// ---- notes and corrections -------------------------------------------------------------------

Body invoke_get_track_notes(const CommandCall& call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  auto path = args.get<std::string>("filePath");
  if (!args.ok()) return {};
  return body([state, path = *path] { return state->store->corrections_store.get_notes(path); });
}

Body invoke_add_track_note(const CommandCall& call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  auto note = args.get<notes::Note>("note");
  if (!args.ok()) return {};
  // The lambda is mutable so that the note can be moved out rather than copied. This is sound only
  // because a body is run once.
  return body([state, note = std::move(*note)]() mutable {
    return state->store->corrections_store.add_note(std::move(note));
  });
}

Body invoke_update_track_note(const CommandCall& call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  auto path = args.get<std::string>("trackPath");
  auto id = args.get<std::string>("noteId");
  auto update = args.get<notes::NoteUpdate>("update");
  if (!args.ok()) return {};
  return body([state, path = *path, id = *id, update = *update] {
    return state->store->corrections_store.update_note(path, id, update);
  });
}

Body invoke_delete_track_note(const CommandCall& call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  auto path = args.get<std::string>("trackPath");
  auto id = args.get<std::string>("noteId");
  if (!args.ok()) return {};
  return body([state, path = *path, id = *id] { return state->store->corrections_store.delete_note(path, id); });
}

Body invoke_export_track_notes(const CommandCall& call, Responder& out) {
  Arguments args(call, out);
  auto list = args.get<std::vector<notes::Note>>("notes");
  auto title = args.get<std::string>("trackTitle");
  auto format = args.get<notes::ExportFormat>("format");
  // An absent "includeHeaders" and a null one both decode to none, which export_track_notes then
  // treats as false. A value of any other kind rejects the call.
  auto headers = args.optional_bool("includeHeaders");
  if (!args.ok()) return {};
  return body([list = std::move(*list), title = *title, format = *format, headers = *headers] {
    return export_track_notes(list, title, format, headers);
  });
}

Body invoke_share_corrections_file(const CommandCall& call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  auto path = args.get<std::string>("trackPath");
  auto dest = args.get<std::string>("destPath");
  if (!args.ok()) return {};
  return body([state, path = *path, dest = *dest] { return state->store->corrections_store.share(path, dest); });
}

Body invoke_preview_corrections_import(const CommandCall& call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  auto path = args.get<std::string>("trackPath");
  auto src = args.get<std::string>("srcPath");
  if (!args.ok()) return {};
  return body([state, path = *path, src = *src] { return state->store->corrections_store.preview_import(path, src); });
}

Body invoke_import_corrections_file(const CommandCall& call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  auto path = args.get<std::string>("trackPath");
  auto src = args.get<std::string>("srcPath");
  if (!args.ok()) return {};
  return body([state, path = *path, src = *src] { return state->store->corrections_store.import(path, src); });
}

// ---- preferences and the application ---------------------------------------------------------

Body invoke_get_app_preferences(const CommandCall& call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  if (!args.ok()) return {};
  // The window label is taken from the call at decode time. The preferences given here are then
  // remembered as what that window's page holds, and its next save is compared with them.
  return body([state, label = call.window_label()] { return preferences_for_page(*state->store, label); });
}

Body invoke_update_app_preferences(const CommandCall& call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  auto prefs = args.get<AppPreferences>("prefs");
  if (!args.ok()) return {};
  // The same label keys the comparison. A window that never asked for preferences has its save
  // compared with what this instance holds instead.
  return body([state, prefs = std::move(*prefs), label = call.window_label()]() mutable {
    return save_preferences(*state->store, std::move(prefs), label);
  });
}

Body invoke_get_data_folder(const CommandCall& call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  if (!args.ok()) return {};
  return body([state] { return get_data_folder(*state); });
}

Body invoke_updates_configured(const CommandCall& call, Responder& out) {
  Arguments args(call, out);
  (void)args.app();
  // Nothing can be refused here, so a body is always returned, even when no state is managed.
  return body([] { return updates_configured(); });
}

Body invoke_quit_app(const CommandCall& call, Responder& out) {
  Arguments args(call, out);
  // The App handle is captured by address, and the body runs at once on the window's thread.
  // quit_app only asks the loop to end, so the answer "null" is still delivered.
  return body([app = &args.app()] {
    quit_app(*app);
    return Status{};
  });
}

// ---- the users' guide ------------------------------------------------------------------------

Body invoke_open_users_guide(const CommandCall& call, Responder& out) {
  Arguments args(call, out);
  // Opening the guide runs on a worker, per its row. Closing it and reading its content stay on
  // the window's thread.
  return body([app = &args.app()] { return open_users_guide(*app); });
}

Body invoke_close_users_guide(const CommandCall& call, Responder& out) {
  Arguments args(call, out);
  return body([app = &args.app()] { return close_users_guide(*app); });
}

Body invoke_get_users_guide_content(const CommandCall& call, Responder& out) {
  Arguments args(call, out);
  return body([app = &args.app()] { return get_users_guide_content(*app); });
}

// ---- native menus ----------------------------------------------------------------------------

Body invoke_rebuild_recent_menu(const CommandCall& call, Responder& out) {
  Arguments args(call, out);
  (void)args.app();
  // The app handle is read before the state and cannot fail, so the state is still the first
  // possible rejection, ahead of "paths".
  AppState* state = args.state();
  auto paths = args.get<std::vector<std::string>>("paths");
  if (!args.ok()) return {};
  return body([state, paths = std::move(*paths)] { return rebuild_recent_menu(*state, paths); });
}

Body invoke_set_track_menu_enabled(const CommandCall& call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  auto enabled = args.get<bool>("enabled");
  if (!args.ok()) return {};
  return body([state, enabled = *enabled] { return set_track_menu_enabled(*state, enabled); });
}

// ---- the table -------------------------------------------------------------------------------

// Where a body runs. The window's thread never waits: a body that reads a book or waits for
// the audio thread or a data file's lock runs on a worker and answers when it ends.
enum class Runs {
  // A body here blocks the window while it runs, so a slow body placed here would freeze every
  // page.
  Window,  // on the window's thread: reads no book, waits for no other thread
  // Worker bodies get the empty lane, so several of them may run at the same time.
  Worker,  // on any worker, beside the others (scans of several books at once)
  // Because load_track, seeks, play and pause share one lane, a page that sends them in order gets
  // its answers in that order.
  Audio,   // on the audio lane, one at a time in the order sent: one book's load, seeks, play
           // and pause answer in that order
  Files,   // on the data-files lane, one at a time in the order sent: the history and the
           // notes, whose first look at a book reads it for its identity
};

// Only the two serial lanes have names. Worker falls to the empty lane, and Window never reaches
// spawn, because dispatch runs those bodies inline.
constexpr std::string_view lane_of(Runs runs) {
  switch (runs) {
    case Runs::Audio: return "audio";
    case Runs::Files: return "data files";
    default: return {};
  }
}

// Decodes the arguments (on the window's thread, rejecting the call on the first that fails,
// then giving no body) and gives the body with them.
using Wrapper = Body (*)(const CommandCall&, Responder&);

// One row per command: its exact page name, the wrapper that decodes its arguments, and where the
// body runs.
struct Command {
  std::string_view name;
  Wrapper invoke;
  Runs runs;
};

// The count must equal the rows. Extra rows fail to compile, while missing ones would leave
// value-initialized rows with an empty name and a null wrapper.
constexpr std::array<Command, 34> kTable = {{
    {"load_track", &invoke_load_track, Runs::Audio},
    {"play_audio", &invoke_play_audio, Runs::Audio},
    {"pause_audio", &invoke_pause_audio, Runs::Audio},
    {"toggle_playback", &invoke_toggle_playback, Runs::Audio},
    {"seek_audio_to", &invoke_seek_audio_to, Runs::Audio},
    {"seek_audio_relative", &invoke_seek_audio_relative, Runs::Audio},
    {"set_audio_volume", &invoke_set_audio_volume, Runs::Window},
    {"set_audio_speed", &invoke_set_audio_speed, Runs::Window},
    {"get_audio_status", &invoke_get_audio_status, Runs::Window},
    {"scan_track_metadata", &invoke_scan_track_metadata, Runs::Worker},
    {"parse_time_string", &invoke_parse_time_string, Runs::Window},
    {"format_time_string", &invoke_format_time_string, Runs::Window},
    {"get_saved_position", &invoke_get_saved_position, Runs::Files},
    {"save_playback_position", &invoke_save_playback_position, Runs::Files},
    {"get_recent_files", &invoke_get_recent_files, Runs::Files},
    {"clear_recent_files", &invoke_clear_recent_files, Runs::Files},
    {"get_track_notes", &invoke_get_track_notes, Runs::Files},
    {"add_track_note", &invoke_add_track_note, Runs::Files},
    {"update_track_note", &invoke_update_track_note, Runs::Files},
    {"delete_track_note", &invoke_delete_track_note, Runs::Files},
    {"export_track_notes", &invoke_export_track_notes, Runs::Window},
    {"share_corrections_file", &invoke_share_corrections_file, Runs::Files},
    {"preview_corrections_import", &invoke_preview_corrections_import, Runs::Files},
    {"import_corrections_file", &invoke_import_corrections_file, Runs::Files},
    {"get_app_preferences", &invoke_get_app_preferences, Runs::Window},
    {"update_app_preferences", &invoke_update_app_preferences, Runs::Window},
    {"get_data_folder", &invoke_get_data_folder, Runs::Window},
    {"updates_configured", &invoke_updates_configured, Runs::Window},
    {"quit_app", &invoke_quit_app, Runs::Window},
    {"open_users_guide", &invoke_open_users_guide, Runs::Worker},
    {"close_users_guide", &invoke_close_users_guide, Runs::Window},
    {"get_users_guide_content", &invoke_get_users_guide_content, Runs::Window},
    {"rebuild_recent_menu", &invoke_rebuild_recent_menu, Runs::Window},
    {"set_track_menu_enabled", &invoke_set_track_menu_enabled, Runs::Window},
}};

// This works out to 26, the length of "preview_corrections_import", so any longer name is turned
// away before the length lookup.
constexpr std::size_t kLongestName = [] {
  std::size_t n = 0;
  for (const Command& c : kTable) n = std::max(n, c.name.size());
  return n;
}();

// The table ordered by name length, and where each length's run begins: selecting a command
// is one length test and at most a handful of comparisons of that length.
constexpr std::array<Command, kTable.size()> kByLength = [] {
  // An insertion sort, run at compile time. It moves a row only past strictly longer names, so
  // rows of equal length keep their table order. The result starts "quit_app" (8), then
  // "load_track" and "play_audio" (10).
  std::array<Command, kTable.size()> sorted = kTable;
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    for (std::size_t j = i; j > 0 && sorted[j].name.size() < sorted[j - 1].name.size(); --j) {
      std::swap(sorted[j], sorted[j - 1]);
    }
  }
  return sorted;
}();

// start[L] is the index of the first row whose name has at least L characters, so names of length
// L fill [start[L], start[L+1]). L+1 can reach kLongestName+1, hence the two extra slots. Example:
// start[8]=0, start[9]=start[10]=1, start[11]=3, so "play_audio" is compared only with rows 1 and
// 2. A uint8_t holds the 34 indexes.
constexpr std::array<std::uint8_t, kLongestName + 2> kRunStart = [] {
  std::array<std::uint8_t, kLongestName + 2> start{};
  std::size_t i = 0;
  for (std::size_t length = 0; length <= kLongestName + 1; ++length) {
    while (i < kByLength.size() && kByLength[i].name.size() < length) ++i;
    start[length] = static_cast<std::uint8_t>(i);
  }
  return start;
}();

// Answers through the call's own resolver.
class ResolverResponder final : public Responder {
 public:
  explicit ResolverResponder(shell::CommandResolver resolver) : resolver_(std::move(resolver)) {}
  void answer(std::string json) override { resolver_.answer(std::move(json)); }
  // A rejection's text is sent as a JSON string value, while an answer is sent as already-encoded
  // compact JSON text.
  void reject(std::string text) override { resolver_.reject(json::Value(std::move(text))); }
  void spawn(shell::App& app, std::string_view lane, std::function<Result<std::string>()> task) override {
    // The resolver is handed to the layer along with the task, so the task's outcome answers the
    // call whenever it ends, and nothing here waits.
    app.spawn_command(resolver_, std::move(task), lane);
  }

 private:
  shell::CommandResolver resolver_;
};

}  // namespace

bool dispatch(CommandCall call, Responder& responder) {
  const std::string& name = call.name();
  // This bound is needed before indexing, because kRunStart has entries only up to kLongestName+1.
  if (name.size() > kLongestName) return false;
  // An empty name or a length that no command has gives an empty range, so the loop falls through
  // to false.
  for (std::size_t i = kRunStart[name.size()]; i < kRunStart[name.size() + 1]; ++i) {
    if (kByLength[i].name != name) continue;
    const Command& command = kByLength[i];
    // Arguments are decoded here, on the calling thread, before the body is queued, so a bad
    // argument is rejected at once and not after waiting on a lane.
    Body run = command.invoke(call, responder);
    // This returns true because the call was found and already rejected. Returning false would
    // make the layer answer "not found" as well.
    if (!run) return true;  // an argument was refused
    if (command.runs == Runs::Window) {
      // A window body runs inline, and its outcome is answered or rejected immediately, within
      // this dispatch.
      commands::deliver(responder, run());
    } else {
      // The body is moved into the lane's queue, and dispatch returns before it runs.
      responder.spawn(call.app(), lane_of(command.runs), std::move(run));
    }
    return true;
  }
  // No row has this exact name, so the layer rejects the call with "Command {} not found".
  return false;
}

bool invoke_handler(CommandCall call) {
  // The resolver is taken in its own statement, before the call is moved into dispatch.
  ResolverResponder responder(call.resolver());
  return dispatch(std::move(call), responder);
}

}  // namespace ostrel::core
