#pragma once
// The user's preferences: one record, read at start-up from "preferences.json" (and again at a
// read or a change, when another instance saved it meanwhile) and rewritten whole at every change. The
// native side itself uses only `theme`.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/record.h"

namespace ostrel::core {

// Written to disk and answered to the pages: keep the field order.
struct AppPreferences {
  double seek_backward_sec = 5.0;
  double seek_forward_sec = 10.0;
  std::string theme = "qm";
  std::uint64_t auto_save_interval_sec = 5;
  std::uint32_t vu_meter_range_db = 120;
  std::string vu_meter_peak_mode = "both";
  double vu_yellow_crossover_db = -12.0;
  double vu_red_crossover_db = -3.0;
  bool check_for_updates = true;

  static AppPreferences default_() { return AppPreferences{}; }
  bool operator==(const AppPreferences&) const = default;
};

// "preferences.json" text (faults end with their position).
Result<AppPreferences> read_preferences_json(std::string_view text);
// The "prefs" argument: a payload object or array (faults carry no position).
Result<AppPreferences> decode_preferences_argument(const json::Value& value);

std::string serialize_preferences_pretty(const AppPreferences& prefs);
std::string respond_app_preferences(const AppPreferences& prefs);

}  // namespace ostrel::core

template <>
struct ostrel::json::Codec<ostrel::core::AppPreferences> : ostrel::json::RecordCodec<ostrel::core::AppPreferences> {
  using P = ostrel::core::AppPreferences;
  static constexpr std::string_view kName = "AppPreferences";
  // Fields 1 to 4 are required in every JSON form; the rest take the defaults when absent.
  static const auto& fields() {
    static const auto f = std::make_tuple(
        required("seek_backward_sec", &P::seek_backward_sec), required("seek_forward_sec", &P::seek_forward_sec),
        required("theme", &P::theme), required("auto_save_interval_sec", &P::auto_save_interval_sec),
        defaulted("vu_meter_range_db", &P::vu_meter_range_db, 120u),
        defaulted("vu_meter_peak_mode", &P::vu_meter_peak_mode, "both"),
        defaulted("vu_yellow_crossover_db", &P::vu_yellow_crossover_db, -12.0),
        defaulted("vu_red_crossover_db", &P::vu_red_crossover_db, -3.0),
        defaulted("check_for_updates", &P::check_for_updates, true));
    return f;
  }
};
