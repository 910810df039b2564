/*
 * Checks the text audio_status_json writes: every key in a fixed order, null for an absent track
 * or levels and for any non-finite number, quotes escaped in the track path, and float fields in
 * their own shortest form rather than widened to double. Also checks serialize_audio_levels alone
 * and the starting state of SharedLevels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "audio/audio_status.h"
#include "json/writer.h"

namespace ostrel::audio {
namespace {

TEST(AudioStatusJson, WritesEveryKeyInOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  const float nanf = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    AudioStatus status;
    const char* json;
  };
  // A default AudioStatus has volume and speed 1.0; whole doubles keep their .0, as 3600.0 shows,
  // and 0.7f prints as 0.7.
  const Case kCases[] = {
      {"before anything is published", AudioStatus{},
       R"({"is_playing":false,"current_time":0.0,"duration":0.0,"volume":1.0,"speed":1.0,"current_track":null,"levels":null})"},
      {"playing with levels; f32 values keep their own shortest form",
       AudioStatus{true, 12.5, 3600.0, 0.7f, 1.25f, std::string("/books/a \"b\".mp3"),
                   AudioLevels{0.1f, 0.2f, 0.3f, 0.9f, 1}},
       R"({"is_playing":true,"current_time":12.5,"duration":3600.0,"volume":0.7,"speed":1.25,)"
       R"("current_track":"/books/a \"b\".mp3","levels":{"left":0.1,"right":0.2,"left_peak":0.3,"right_peak":0.9,"channels":1}})"},
      {"numbers that are not finite are null",
       AudioStatus{false, inf, std::nan(""), 0.5f, 3.0f, std::nullopt, AudioLevels{nanf, 0.0f, 0.0f, 0.0f, 2}},
       R"({"is_playing":false,"current_time":null,"duration":null,"volume":0.5,"speed":3.0,"current_track":null,)"
       R"("levels":{"left":null,"right":0.0,"left_peak":0.0,"right_peak":0.0,"channels":2}})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(audio_status_json(c.status), c.json);
  }
}

TEST(AudioStatusJson, LevelsAloneAreOneCompactObject) {
  json::Writer w;
  serialize_audio_levels(w, AudioLevels{0.25f, 0.5f, 1.0f, 0.8f, 6});
  EXPECT_EQ(w.text(), R"({"left":0.25,"right":0.5,"left_peak":1.0,"right_peak":0.8,"channels":6})");
}

TEST(AudioStatusLevels, SharedLevelsStartAtZeroWithTwoChannels) {
  SharedLevels levels;
  // A fresh SharedLevels holds zero levels and two channels.
  EXPECT_EQ(levels.load(), (AudioLevels{0, 0, 0, 0, 2}));
  levels.set_channels(1);
  levels.set_levels(0.1f, 0.2f, 0.3f, 0.4f);
  // zero_levels clears only the four levels; the channel count set above stays 1.
  levels.zero_levels();
  EXPECT_EQ(levels.load(), (AudioLevels{0, 0, 0, 0, 1})) << "zeroing keeps the channel count";
}

}  // namespace
}  // namespace ostrel::audio
