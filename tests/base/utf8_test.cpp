/*
 * Checks the UTF-8 helpers: validation and lossy repair against a table of well-formed and
 * malformed inputs, and encoding of single code points.
 */
#include <gtest/gtest.h>

#include "base/utf8.h"

namespace ostrel::utf8 {
namespace {

TEST(BaseUtf8, LossyConversionReplacesEachMaximalInvalidSubpart) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
    bool valid;
  };
  // Expected outputs are built by concatenating this replacement text, so the number of copies
  // equals the number of invalid subparts the converter must find.
  const std::string r(kReplacement);
  const Case cases[] = {
      {"ASCII and multi-byte text", "a\xC3\xA9\xE2\x9C\x93\xF0\x9F\x98\x80", "a\xC3\xA9\xE2\x9C\x93\xF0\x9F\x98\x80", true},
      {"empty", "", "", true},
      {"lone continuation byte", "a\x80z", "a" + r + "z", false},
      {"overlong two-byte form", "\xC0\xAF", r + r, false},
      {"overlong three-byte form", "\xE0\x80\xAF", r + r + r, false},
      {"surrogate", "\xED\xA0\x80", r + r + r, false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r, false},
      {"truncated four-byte sequence is one subpart", "\xF0\x9F\x98", r, false},
      {"truncated sequence before ASCII", "\xE2\x9Cx", r + "x", false},
      {"invalid lead byte", "\xFF", r, false},
  };
  // In every case here, an input is valid exactly when lossy conversion returns it unchanged.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_valid_lossy(c.in), c.out);
    EXPECT_EQ(is_valid(c.in), c.valid);
  }
}

TEST(BaseUtf8, CodePointsAreWrittenInTheirShortestForm) {
  std::string s;
  for (char32_t c : {U'A', U'\u00E9', U'\u2713', U'\U0001F600'}) append_code_point(s, c);
  EXPECT_EQ(s, "A\xC3\xA9\xE2\x9C\x93\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace ostrel::utf8
