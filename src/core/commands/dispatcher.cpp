// The command table: one wrapper per command, named invoke_ and the command's name, and the
// selection by exact name. A wrapper decodes the arguments in the table's order (implicit ones
// first), runs the body and answers exactly once.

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

using commands::answer;
using commands::answer_null;
using commands::Arguments;
using shell::CommandCall;

// ---- playback --------------------------------------------------------------------------

void invoke_load_track(CommandCall call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  auto path = args.get<std::string>("filePath");
  auto start = args.get<double>("startTime");
  auto duration = args.get<double>("duration");
  if (!args.ok()) return;
  answer(out, load_track(*state, *path, *start, *duration));
}

void invoke_play_audio(CommandCall call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  if (!args.ok()) return;
  answer(out, state->audio.play());
}

void invoke_pause_audio(CommandCall call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  if (!args.ok()) return;
  answer(out, pause_audio(*state));
}

void invoke_toggle_playback(CommandCall call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  if (!args.ok()) return;
  answer(out, toggle_playback(*state));
}

void invoke_seek_audio_to(CommandCall call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  auto seconds = args.get<double>("seconds");
  if (!args.ok()) return;
  answer(out, state->audio.seek_to(*seconds));
}

void invoke_seek_audio_relative(CommandCall call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  auto delta = args.get<double>("deltaSeconds");
  if (!args.ok()) return;
  answer(out, state->audio.seek_relative(*delta));
}

void invoke_set_audio_volume(CommandCall call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  auto volume = args.get<float>("volume");
  if (!args.ok()) return;
  set_audio_volume(*state, *volume);
  answer_null(out);
}

void invoke_set_audio_speed(CommandCall call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  auto speed = args.get<float>("speed");
  if (!args.ok()) return;
  state->audio.set_speed(*speed);
  answer_null(out);
}

void invoke_get_audio_status(CommandCall call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  if (!args.ok()) return;
  answer(out, state->audio.status());
}

// ---- track metadata ----------------------------------------------------------------------

void invoke_scan_track_metadata(CommandCall call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  auto path = args.get<std::string>("filePath");
  if (!args.ok()) return;
  answer(out, scan_track_metadata(*state, *path));
}

void invoke_parse_time_string(CommandCall call, Responder& out) {
  Arguments args(call, out);
  auto text = args.get<std::string>("timeStr");
  if (!args.ok()) return;
  answer(out, metadata::parse_time_string(*text));
}

void invoke_format_time_string(CommandCall call, Responder& out) {
  Arguments args(call, out);
  auto seconds = args.get<double>("seconds");
  if (!args.ok()) return;
  answer(out, metadata::format_time_string(*seconds));
}

// ---- playback history --------------------------------------------------------------------

void invoke_get_saved_position(CommandCall call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  auto path = args.get<std::string>("filePath");
  if (!args.ok()) return;
  answer(out, lookup_saved_position(*state->store, *path));
}

void invoke_save_playback_position(CommandCall call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  auto path = args.get<std::string>("filePath");
  auto position = args.get<double>("position");
  auto duration = args.get<double>("duration");
  if (!args.ok()) return;
  answer(out, record_position(*state->store, *path, *position, *duration));
}

void invoke_get_recent_files(CommandCall call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  if (!args.ok()) return;
  answer(out, recent_files(*state->store, kRecentFilesLimit));
}

void invoke_clear_recent_files(CommandCall call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  if (!args.ok()) return;
  answer(out, clear_recent(*state->store));
}

// ---- notes and corrections -------------------------------------------------------------------

void invoke_get_track_notes(CommandCall call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  auto path = args.get<std::string>("filePath");
  if (!args.ok()) return;
  answer(out, state->store->corrections_store.get_notes(*path));
}

void invoke_add_track_note(CommandCall call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  auto note = args.get<notes::Note>("note");
  if (!args.ok()) return;
  answer(out, state->store->corrections_store.add_note(std::move(*note)));
}

void invoke_update_track_note(CommandCall call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  auto path = args.get<std::string>("trackPath");
  auto id = args.get<std::string>("noteId");
  auto update = args.get<notes::NoteUpdate>("update");
  if (!args.ok()) return;
  answer(out, state->store->corrections_store.update_note(*path, *id, *update));
}

void invoke_delete_track_note(CommandCall call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  auto path = args.get<std::string>("trackPath");
  auto id = args.get<std::string>("noteId");
  if (!args.ok()) return;
  answer(out, state->store->corrections_store.delete_note(*path, *id));
}

void invoke_export_track_notes(CommandCall call, Responder& out) {
  Arguments args(call, out);
  auto list = args.get<std::vector<notes::Note>>("notes");
  auto title = args.get<std::string>("trackTitle");
  auto format = args.get<notes::ExportFormat>("format");
  auto headers = args.optional_bool("includeHeaders");
  if (!args.ok()) return;
  answer(out, export_track_notes(*list, *title, *format, *headers));
}

void invoke_share_corrections_file(CommandCall call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  auto path = args.get<std::string>("trackPath");
  auto dest = args.get<std::string>("destPath");
  if (!args.ok()) return;
  answer(out, state->store->corrections_store.share(*path, *dest));
}

void invoke_preview_corrections_import(CommandCall call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  auto path = args.get<std::string>("trackPath");
  auto src = args.get<std::string>("srcPath");
  if (!args.ok()) return;
  answer(out, state->store->corrections_store.preview_import(*path, *src));
}

void invoke_import_corrections_file(CommandCall call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  auto path = args.get<std::string>("trackPath");
  auto src = args.get<std::string>("srcPath");
  if (!args.ok()) return;
  answer(out, state->store->corrections_store.import(*path, *src));
}

// ---- preferences and the application ---------------------------------------------------------

void invoke_get_app_preferences(CommandCall call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  if (!args.ok()) return;
  answer(out, preferences_for_page(*state->store, call.window_label()));
}

void invoke_update_app_preferences(CommandCall call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  auto prefs = args.get<AppPreferences>("prefs");
  if (!args.ok()) return;
  answer(out, save_preferences(*state->store, std::move(*prefs), call.window_label()));
}

void invoke_get_data_folder(CommandCall call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  if (!args.ok()) return;
  answer(out, get_data_folder(*state));
}

void invoke_updates_configured(CommandCall call, Responder& out) {
  Arguments args(call, out);
  (void)args.app();
  answer(out, updates_configured());
}

void invoke_quit_app(CommandCall call, Responder& out) {
  Arguments args(call, out);
  quit_app(args.app());
  answer_null(out);
}

// ---- the users' guide ------------------------------------------------------------------------

// The one asynchronous command: the call's resolver goes with the task, and the handler
// returns at once.
void invoke_open_users_guide(CommandCall call, Responder& out) {
  Arguments args(call, out);
  shell::App& app = args.app();
  out.spawn(app, [&app]() -> Result<std::string> {
    if (Status opened = open_users_guide(app); !opened) return opened.failure();
    return std::string("null");
  });
}

void invoke_close_users_guide(CommandCall call, Responder& out) {
  Arguments args(call, out);
  answer(out, close_users_guide(args.app()));
}

void invoke_get_users_guide_content(CommandCall call, Responder& out) {
  Arguments args(call, out);
  answer(out, get_users_guide_content(args.app()));
}

// ---- native menus ----------------------------------------------------------------------------

void invoke_rebuild_recent_menu(CommandCall call, Responder& out) {
  Arguments args(call, out);
  (void)args.app();
  AppState* state = args.state();
  auto paths = args.get<std::vector<std::string>>("paths");
  if (!args.ok()) return;
  answer(out, rebuild_recent_menu(*state, *paths));
}

void invoke_set_track_menu_enabled(CommandCall call, Responder& out) {
  Arguments args(call, out);
  AppState* state = args.state();
  auto enabled = args.get<bool>("enabled");
  if (!args.ok()) return;
  answer(out, set_track_menu_enabled(*state, *enabled));
}

// ---- the table -------------------------------------------------------------------------------

using Wrapper = void (*)(CommandCall, Responder&);

struct Command {
  std::string_view name;
  Wrapper invoke;
};

constexpr std::array<Command, 34> kTable = {{
    {"load_track", &invoke_load_track},
    {"play_audio", &invoke_play_audio},
    {"pause_audio", &invoke_pause_audio},
    {"toggle_playback", &invoke_toggle_playback},
    {"seek_audio_to", &invoke_seek_audio_to},
    {"seek_audio_relative", &invoke_seek_audio_relative},
    {"set_audio_volume", &invoke_set_audio_volume},
    {"set_audio_speed", &invoke_set_audio_speed},
    {"get_audio_status", &invoke_get_audio_status},
    {"scan_track_metadata", &invoke_scan_track_metadata},
    {"parse_time_string", &invoke_parse_time_string},
    {"format_time_string", &invoke_format_time_string},
    {"get_saved_position", &invoke_get_saved_position},
    {"save_playback_position", &invoke_save_playback_position},
    {"get_recent_files", &invoke_get_recent_files},
    {"clear_recent_files", &invoke_clear_recent_files},
    {"get_track_notes", &invoke_get_track_notes},
    {"add_track_note", &invoke_add_track_note},
    {"update_track_note", &invoke_update_track_note},
    {"delete_track_note", &invoke_delete_track_note},
    {"export_track_notes", &invoke_export_track_notes},
    {"share_corrections_file", &invoke_share_corrections_file},
    {"preview_corrections_import", &invoke_preview_corrections_import},
    {"import_corrections_file", &invoke_import_corrections_file},
    {"get_app_preferences", &invoke_get_app_preferences},
    {"update_app_preferences", &invoke_update_app_preferences},
    {"get_data_folder", &invoke_get_data_folder},
    {"updates_configured", &invoke_updates_configured},
    {"quit_app", &invoke_quit_app},
    {"open_users_guide", &invoke_open_users_guide},
    {"close_users_guide", &invoke_close_users_guide},
    {"get_users_guide_content", &invoke_get_users_guide_content},
    {"rebuild_recent_menu", &invoke_rebuild_recent_menu},
    {"set_track_menu_enabled", &invoke_set_track_menu_enabled},
}};

constexpr std::size_t kLongestName = [] {
  std::size_t n = 0;
  for (const Command& c : kTable) n = std::max(n, c.name.size());
  return n;
}();

// The table ordered by name length, and where each length's run begins: selecting a command
// is one length test and at most a handful of comparisons of that length.
constexpr std::array<Command, kTable.size()> kByLength = [] {
  std::array<Command, kTable.size()> sorted = kTable;
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    for (std::size_t j = i; j > 0 && sorted[j].name.size() < sorted[j - 1].name.size(); --j) {
      std::swap(sorted[j], sorted[j - 1]);
    }
  }
  return sorted;
}();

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
  void reject(std::string text) override { resolver_.reject(json::Value(std::move(text))); }
  void spawn(shell::App& app, std::function<Result<std::string>()> task) override {
    app.spawn_command(resolver_, std::move(task));
  }

 private:
  shell::CommandResolver resolver_;
};

}  // namespace

bool dispatch(CommandCall call, Responder& responder) {
  const std::string& name = call.name();
  if (name.size() > kLongestName) return false;
  for (std::size_t i = kRunStart[name.size()]; i < kRunStart[name.size() + 1]; ++i) {
    if (kByLength[i].name == name) {
      kByLength[i].invoke(std::move(call), responder);
      return true;
    }
  }
  return false;
}

bool invoke_handler(CommandCall call) {
  ResolverResponder responder(call.resolver());
  return dispatch(std::move(call), responder);
}

}  // namespace ostrel::core
