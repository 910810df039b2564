#include "core/theme.h"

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
  const std::string_view id = normalize_theme_name(theme);
  std::string script;
  std::string_view rest = INITIAL_THEME_SCRIPT;
  for (std::size_t at; (at = rest.find("{}")) != std::string_view::npos; rest.remove_prefix(at + 2)) {
    script.append(rest.substr(0, at));
    script.append(id);
  }
  script.append(rest);
  return script;
}

}  // namespace ostrel::core
