#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <regex>
#include <string>

#include "app_context/asset_table.h"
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

// The style sheet the program embeds, as the pages get it.
std::string embedded_style_sheet() {
  const app_context::AssetTable table = app_context::embedded_asset_table();
  for (const app_context::AssetEntry& entry : table.entries) {
    if (entry.key.ends_with(".css")) return app_context::get_asset(table, entry.key).value_or("");
  }
  return {};
}

std::optional<Rgba> parse_hex_colour(const std::string& text) {
  std::string hex = text;
  if (hex.size() == 3 || hex.size() == 4) {
    std::string longer;
    for (char c : hex) longer += {c, c};
    hex = longer;
  }
  if (hex.size() == 6) hex += "ff";
  if (hex.size() != 8) return std::nullopt;
  unsigned r = 0, g = 0, b = 0, a = 0;
  if (std::sscanf(hex.c_str(), "%2x%2x%2x%2x", &r, &g, &b, &a) != 4) return std::nullopt;
  return Rgba{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b),
              static_cast<std::uint8_t>(a)};
}

// Theme id (or ":root") -> the --ctp-base colour text of every rule whose selector names it.
// Rules are split by hand (a regular expression over the whole sheet recurses per character).
std::multimap<std::string, std::string> base_colours(const std::string& css) {
  std::multimap<std::string, std::string> found;
  const std::regex base(R"((?:^|;)\s*--ctp-base\s*:\s*#([0-9A-Fa-f]+)\s*(?:;|$))");
  const std::regex theme(R"re(\[data-theme=["']?([a-z]+)["']?\])re");
  std::size_t at = 0;
  while (true) {
    const std::size_t open = css.find('{', at);
    if (open == std::string::npos) break;
    const std::size_t close = css.find('}', open);
    if (close == std::string::npos) break;
    const std::size_t previous = css.find_last_of("{}", open == 0 ? 0 : open - 1);
    const std::size_t start = previous == std::string::npos || previous >= open ? 0 : previous + 1;
    const std::string selectors = css.substr(start, open - start);
    const std::string body = css.substr(open + 1, close - open - 1);
    at = close + 1;
    std::smatch colour;
    if (!std::regex_search(body, colour, base)) continue;
    for (auto t = std::sregex_iterator(selectors.begin(), selectors.end(), theme); t != std::sregex_iterator(); ++t) {
      found.emplace((*t)[1], colour[1]);
    }
    if (selectors.find(":root") != std::string::npos) found.emplace(":root", colour[1]);
  }
  return found;
}

TEST(CoreTheme, WindowBackgroundsAreTheStyleSheetsBaseColours) {
  const std::string css = embedded_style_sheet();
  ASSERT_FALSE(css.empty()) << "the embedded pages hold no style sheet";
  const auto colours = base_colours(css);
  for (const ThemeBackground& row : THEME_BACKGROUNDS) {
    const std::string id(row.id);
    SCOPED_TRACE(id);
    ASSERT_EQ(colours.count(id), 1u) << "one palette rule per theme sets --ctp-base";
    EXPECT_EQ(parse_hex_colour(colours.find(id)->second), row.color);
  }
  // A page without a known theme shows the default palette, as a window without one is painted.
  ASSERT_EQ(colours.count(":root"), 1u);
  EXPECT_EQ(parse_hex_colour(colours.find(":root")->second), THEME_BACKGROUNDS[0].color);
}

TEST(CoreTheme, PaletteParserReadsTheForms) {
  const auto colours = base_colours(
      ":root,[data-theme=qm]{--ctp-base: #FFFAF0;--x:1}[data-theme=\"mocha\"]{--y:#000;--ctp-base:#1e1e2e}"
      "[data-theme=latte]{--ctp-base-ish:#123}[data-theme=latte] .b{color:red}");
  EXPECT_EQ(colours.count("qm"), 1u);
  EXPECT_EQ(colours.count(":root"), 1u);
  EXPECT_EQ(colours.count("latte"), 0u);
  EXPECT_EQ(parse_hex_colour(colours.find("mocha")->second), (Rgba{0x1E, 0x1E, 0x2E, 0xFF}));
  EXPECT_EQ(parse_hex_colour("fff"), (Rgba{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(parse_hex_colour("12345"), std::nullopt);
}

}  // namespace
}  // namespace ostrel::core
