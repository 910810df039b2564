// A book cut off by an interrupted download is measured as far as it plays.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "audio/decoding_source.h"
#include "metadata/track_info.h"
#include "support.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace ostrel::audio {
namespace {

using testing::fixture;
using testing::next_sample_waiting;

// The seconds a decode of the file from its start plays.
double decoded_seconds(const std::string& path) {
  auto src = DecodingSource::open(path, 0.0, std::make_shared<SharedLevels>());
  EXPECT_TRUE(src) << src.error();
  if (!src) return 0.0;
  std::size_t samples = 0;
  while (next_sample_waiting(**src)) ++samples;
  return static_cast<double>(samples) / (*src)->channels() / (*src)->sample_rate();
}

TEST(AudioCutBook, AnMp4CutAfterItsIndexListsWhatPlays) {
  const test_support::TempDir dir;
  const std::string whole = test_support::read_file(fixture("faststart.m4b"));
  struct Case {
    const char* name;
    double kept;  // of the file's bytes
  };
  for (const Case c : {Case{"whole.m4b", 1.0}, Case{"half.m4b", 0.5}, Case{"most.m4b", 0.9}, Case{"little.m4b", 0.2}}) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    std::ofstream(path, std::ios::binary) << whole.substr(0, static_cast<std::size_t>(c.kept * static_cast<double>(whole.size())));
    const Result<metadata::TrackInfo> info = metadata::read_track_metadata(path);
    ASSERT_TRUE(info) << info.error();
    const double played = decoded_seconds(path);
    if (c.kept == 1.0) EXPECT_NEAR(played, 10.0, 0.1);
    else EXPECT_LT(played, 10.0 * c.kept + 0.5);
    EXPECT_NEAR(info->duration, played, 0.1);
  }
}

}  // namespace
}  // namespace ostrel::audio
