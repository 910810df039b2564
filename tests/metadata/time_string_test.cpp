/*
 * Tests parse_time_string, which turns "mm:ss" or "hh:mm:ss" text into seconds as a Result, and
 * format_time_string, which turns seconds into zero-padded hh:mm:ss text. The tables fix which
 * number spellings each part accepts, which error message names the first failing part, and how
 * rounding, negatives, NaN and overflow come out.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "metadata/time_string.h"

namespace ostrel::metadata {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(MetadataTime, ParsesClockTexts) {
  struct Case {
    const char* name;
    const char* text;
    double seconds;
  };
  // Each part is a number scaled and summed: "1:02:03" is 3600 + 120 + 3 = 3723, and "1.5:0" is
  // 1.5*60 = 90. A sign belongs to its own part only, so "-1:30" is -60 + 30 = -30.
  const Case cases[] = {
      {"minutes and seconds", "1:30", 90},
      {"hours", "1:02:03", 3723},
      {"zero padded", "01:02:03", 3723},
      {"parts trimmed", " 1 : 2 ", 62},
      {"fraction", " 1 : 30.5 ", 90.5},
      {"fractional minutes", "1.5:0", 90},
      {"exponent", "1e1:0", 600},
      {"point first", ".5:0", 30},
      {"point last", "1.:0", 60},
      {"plus sign", "+1:0", 60},
      {"no range checks", "1:75", 135},
      {"negative minutes", "-1:30", -30},
      {"large hours", "100:0:0", 360000},
      {"overflow is infinite", "0:1e400", kInf},
      {"underflow is zero", "0:1e-400", 0},
      {"inf word", "INF:0", kInf},
      {"infinity word", "0:Infinity", kInf},
      {"negative infinity", "0:-inf", -kInf},
      {"unicode white space", "\u00a01:30\u3000", 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<double> r = parse_time_string(c.text);
    ASSERT_TRUE(r.ok()) << r.error();
    // Exact equality is enough: each expected value is exactly representable in a double, and
    // infinities compare equal.
    EXPECT_EQ(*r, c.seconds);
  }
}

// NaN is tested apart from the table because it never compares equal, so EXPECT_EQ could not check
// it.
TEST(MetadataTime, NanIsAValue) {
  const Result<double> r = parse_time_string("nan:0");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(std::isnan(*r));
}

TEST(MetadataTime, RefusesWithTheFirstFailingPart) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A wrong count of parts gives this message (one part, four parts or blank text). Otherwise the
  // message names the first part that fails to parse, for example the empty minutes in "1::2".
  const char* kFormat = "Timestamp must be in hh:mm:ss or mm:ss format";
  const Case cases[] = {
      {"", kFormat},
      {"   ", kFormat},
      {"90", kFormat},
      {"1:2:3:4", kFormat},
      {":30", "Invalid minutes format"},
      {"5:", "Invalid seconds format"},
      {"x:1:2", "Invalid hours format"},
      {"x:10", "Invalid minutes format"},
      {"1:2:x", "Invalid seconds format"},
      {"1::2", "Invalid minutes format"},
      {"1 2:3", "Invalid minutes format"},
      {"1_000:0", "Invalid minutes format"},
      {"1,5:0", "Invalid minutes format"},
      {"0x10:0", "Invalid minutes format"},
      {"nan(1):0", "Invalid minutes format"},
      {"1e:0", "Invalid minutes format"},
      {"e1:0", "Invalid minutes format"},
      {".:0", "Invalid minutes format"},
      {"--1:0", "Invalid minutes format"},
      {"1:30s", "Invalid seconds format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<double> r = parse_time_string(c.text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(MetadataTime, FormatsRoundedAndSaturated) {
  struct Case {
    double seconds;
    const char* text;
  };
  // Halves round up: 0.5 gives 1 and 2.5 gives 3, so 3599.5 becomes 01:00:00. Negative values and
  // NaN give zero, and 1e20 and infinity give the same saturated text.
  const Case cases[] = {
      {0, "00:00:00"},
      {0.49, "00:00:00"},
      {0.5, "00:00:01"},
      {2.5, "00:00:03"},
      {59.5, "00:01:00"},
      {3599.4, "00:59:59"},
      {3599.5, "01:00:00"},
      {3661.5, "01:01:02"},
      {86399.4, "23:59:59"},
      {360000, "100:00:00"},
      {-3, "00:00:00"},
      {std::numeric_limits<double>::quiet_NaN(), "00:00:00"},
      {1e20, "5124095576030431:00:15"},
      {kInf, "5124095576030431:00:15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(format_time_string(c.seconds), c.text);
  }
}

}  // namespace
}  // namespace ostrel::metadata
