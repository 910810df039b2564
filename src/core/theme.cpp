/*
 * Resolves a theme id against the fixed table; an id not in it falls back to the first row, and
 * both the colour and the filled script go through that resolution.
 */
#include "core/theme.h"

#include "shell/bridge/scripts.h"

namespace ostrel::core {

std::string_view normalize_theme_name(std::string_view theme) {
  for (const ThemeBackground& row : THEME_BACKGROUNDS) {
    if (row.id == theme) return row.id;
  }
  return THEME_BACKGROUNDS[0].id;
}

Rgba theme_background_color(std::string_view theme) {
  const std::string_view id = normalize_theme_name(theme);
  for (const ThemeBackground& row : THEME_BACKGROUNDS) {
    if (row.id == id) return row.color;
  }
  return THEME_BACKGROUNDS[0].color;
}

std::string initial_theme_script(std::string_view theme) {
  return shell::fill_script(shell::kInitialThemeScript, {{"theme", normalize_theme_name(theme)}});
}

}  // namespace ostrel::core
