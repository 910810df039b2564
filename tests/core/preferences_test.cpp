/*
 * Checks how preferences are read and encoded along two paths: file text through
 * read_preferences_json, and a payload parsed by json::parse_payload and then decoded by
 * decode_preferences_argument. Each helper folds success or failure into one string, either the
 * compact answer or the error text, so every table row holds one expected value per path. The rows
 * show where the paths part: file errors carry a line and column, the file refuses a repeated key
 * and stops at its first fault in written order, and a payload syntax fault is answered before any
 * decoding.
 */
#include <gtest/gtest.h>

#include "core/preferences.h"
#include "json/value.h"

namespace ostrel::core {
namespace {

// The compact answer when only the four required fields are given: the optional fields come back
// with these values, and double fields keep a ".0" while integer fields do not.
constexpr const char* kDefaultsAnswer =
    R"({"seek_backward_sec":5.0,"seek_forward_sec":10.0,"theme":"qm","auto_save_interval_sec":5,)"
    R"("vu_meter_range_db":120,"vu_meter_peak_mode":"both","vu_yellow_crossover_db":-12.0,)"
    R"("vu_red_crossover_db":-3.0,"check_for_updates":true})";

std::string from_file(const std::string& text) {
  Result<AppPreferences> r = read_preferences_json(text);
  // Returning the error text in place of a value lets one string comparison cover both outcomes.
  return r ? respond_app_preferences(*r) : r.error();
}

std::string from_argument(const std::string& text) {
  Result<json::Value> v = json::parse_payload(text);
  // The "payload: " prefix marks faults found while parsing, as distinct from faults found while
  // decoding the parsed value.
  if (!v) return "payload: " + v.error();
  Result<AppPreferences> r = decode_preferences_argument(*v);
  return r ? respond_app_preferences(*r) : r.error();
}

TEST(CorePreferences, Defaults) {
  EXPECT_EQ(respond_app_preferences(AppPreferences::default_()), kDefaultsAnswer);
  // Same field order and number formatting as the compact answer, with two-space indentation, one
  // field per line and no trailing newline.
  EXPECT_EQ(serialize_preferences_pretty(AppPreferences::default_()),
            "{\n  \"seek_backward_sec\": 5.0,\n  \"seek_forward_sec\": 10.0,\n  \"theme\": \"qm\",\n"
            "  \"auto_save_interval_sec\": 5,\n  \"vu_meter_range_db\": 120,\n  \"vu_meter_peak_mode\": \"both\",\n"
            "  \"vu_yellow_crossover_db\": -12.0,\n  \"vu_red_crossover_db\": -3.0,\n  \"check_for_updates\": true\n}");
}

TEST(CorePreferences, ReaderInBothModes) {
  struct Case {
    const char* name;
    const char* input;
    const char* file;
    const char* argument;
  };
  // A missing field is reported where the closing brace stands: in the "missing theme" input that
  // brace is the 72nd and last character, hence column 72. In array form, elements fill fields by
  // position; the file reader, with nine fields filled, meets the tenth element as trailing
  // characters at column 46, while the argument decoder reports a length of 10.
  const Case cases[] = {
      {"only the four required fields", R"({"seek_backward_sec":5,"seek_forward_sec":10,"theme":"qm","auto_save_interval_sec":5})",
       kDefaultsAnswer, kDefaultsAnswer},
      {"missing theme", R"({"seek_backward_sec":5,"seek_forward_sec":10,"auto_save_interval_sec":5})",
       "missing field `theme` at line 1 column 72", "missing field `theme`"},
      {"first missing field in declared order", R"({"seek_backward_sec":5,"auto_save_interval_sec":5})",
       "missing field `seek_forward_sec` at line 1 column 50", "missing field `seek_forward_sec`"},
      {"duplicate key with the same value",
       R"({"theme":"qm","theme":"qm","seek_backward_sec":5,"seek_forward_sec":10,"auto_save_interval_sec":5})",
       "duplicate field `theme` at line 1 column 21", kDefaultsAnswer},
      // Written order finds the theme fault first; the payload visits keys in byte order.
      {"member order decides the first fault", R"({"theme":1,"auto_save_interval_sec":7.5,"seek_backward_sec":5,"seek_forward_sec":10})",
       "invalid type: integer `1`, expected a string at line 1 column 10",
       "invalid type: floating point `7.5`, expected u64"},
      // The file is read in written order and its first fault ends the read, syntax or not.
      {"interval fault before a syntax fault", R"({"auto_save_interval_sec":7.5,"x":})",
       "invalid type: floating point `7.5`, expected u64 at line 1 column 29", "payload: expected value at line 1 column 35"},
      {"repeated key before a syntax fault", R"({"theme":"qm","theme":"qm",})", "duplicate field `theme` at line 1 column 21",
       "payload: trailing comma at line 1 column 28"},
      {"negative interval", R"({"seek_backward_sec":5,"seek_forward_sec":10,"theme":"qm","auto_save_interval_sec":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 85", "invalid value: integer `-1`, expected u64"},
      {"range above u32",
       R"({"seek_backward_sec":5,"seek_forward_sec":10,"theme":"qm","auto_save_interval_sec":5,"vu_meter_range_db":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 115",
       "invalid value: integer `4294967296`, expected u32"},
      {"array of four", R"([5, 10, "qm", 5])", kDefaultsAnswer, kDefaultsAnswer},
      {"array of three", R"([5, 10, "qm"])", "invalid length 3, expected struct AppPreferences with 9 elements at line 1 column 13",
       "invalid length 3, expected struct AppPreferences with 9 elements"},
      {"array of ten", R"([5, 10, "qm", 5, 120, "both", -12, -3, true, 0])", "trailing characters at line 1 column 46",
       "invalid length 10, expected fewer elements in array"},
      {"null", "null", "invalid type: null, expected struct AppPreferences at line 1 column 4",
       "invalid type: null, expected struct AppPreferences"},
      {"unknown theme kept as it is",
       R"({"seek_backward_sec":0.1,"seek_forward_sec":1e16,"theme":"Neon","auto_save_interval_sec":5,"vu_yellow_crossover_db":0.000001,"x":[1]})",
       R"({"seek_backward_sec":0.1,"seek_forward_sec":1e+16,"theme":"Neon","auto_save_interval_sec":5,"vu_meter_range_db":120,"vu_meter_peak_mode":"both","vu_yellow_crossover_db":1e-6,"vu_red_crossover_db":-3.0,"check_for_updates":true})",
       R"({"seek_backward_sec":0.1,"seek_forward_sec":1e+16,"theme":"Neon","auto_save_interval_sec":5,"vu_meter_range_db":120,"vu_meter_peak_mode":"both","vu_yellow_crossover_db":1e-6,"vu_red_crossover_db":-3.0,"check_for_updates":true})"},
  };
  for (const Case& c : cases) {
    // Names the row in any failure message, since the loop body is shared by every case.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(from_file(c.input), c.file);
    EXPECT_EQ(from_argument(c.input), c.argument);
  }
}

TEST(CorePreferences, FileTextRoundTrips) {
  AppPreferences p;
  p.theme = "mocha";
  p.seek_backward_sec = 2.5;
  p.check_for_updates = false;
  // Writing in pretty form and reading back must give an equal record, including a fractional seek
  // value, a non-default theme and a false flag.
  Result<AppPreferences> back = read_preferences_json(serialize_preferences_pretty(p));
  ASSERT_TRUE(back.ok()) << back.error();
  // Equality here relies on AppPreferences comparing field by field through its operator==.
  EXPECT_EQ(*back, p);
}

}  // namespace
}  // namespace ostrel::core
