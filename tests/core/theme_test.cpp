#include <gtest/gtest.h>

#include "core/theme.h"

namespace ostrel::core {
namespace {

TEST(CoreTheme, NormalisesAndColours) {
  struct Case {
    const char* theme;
    const char* id;
    Rgba color;
  };
  const Case cases[] = {
      {"qm", "qm", {0xFF, 0xFA, 0xF0, 0xFF}},
      {"mocha", "mocha", {0x1E, 0x1E, 0x2E, 0xFF}},
      {"latte", "latte", {0xEF, 0xF1, 0xF5, 0xFF}},
      {"macchiato", "macchiato", {0x24, 0x27, 0x3A, 0xFF}},
      {"frappe", "frappe", {0x30, 0x34, 0x46, 0xFF}},
      {"Mocha", "qm", {0xFF, 0xFA, 0xF0, 0xFF}},
      {"", "qm", {0xFF, 0xFA, 0xF0, 0xFF}},
      {"mocha ", "qm", {0xFF, 0xFA, 0xF0, 0xFF}},
      {"x';alert(1)//", "qm", {0xFF, 0xFA, 0xF0, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theme);
    EXPECT_EQ(normalize_theme_name(c.theme), c.id);
    EXPECT_EQ(theme_background_color(c.theme), c.color);
  }
}

TEST(CoreTheme, ScriptCarriesOnlyTheNormalisedId) {
  EXPECT_EQ(initial_theme_script("mocha"),
            "window.__INITIAL_THEME__ = 'mocha';if (document.documentElement) "
            "document.documentElement.setAttribute('data-theme', 'mocha');");
  EXPECT_EQ(initial_theme_script("x';alert(1)//"),
            "window.__INITIAL_THEME__ = 'qm';if (document.documentElement) "
            "document.documentElement.setAttribute('data-theme', 'qm');");
}

}  // namespace
}  // namespace ostrel::core
