/*
 * Converts the preferences record through its record codec: file text is read with fault
 * positions, a payload value without them, pretty text is written for the file and compact text
 * for page answers.
 */
#include "core/preferences.h"

namespace ostrel::core {

Result<AppPreferences> read_preferences_json(std::string_view text) { return json::from_text<AppPreferences>(text); }

Result<AppPreferences> decode_preferences_argument(const json::Value& value) {
  return json::from_value<AppPreferences>(value);
}

std::string serialize_preferences_pretty(const AppPreferences& prefs) { return json::to_pretty(prefs); }

std::string respond_app_preferences(const AppPreferences& prefs) { return json::to_compact(prefs); }

}  // namespace ostrel::core
