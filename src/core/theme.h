#pragma once
// Theme ids and the colours a new window shows before its page draws.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/app_config.h"

namespace ostrel::core {

// The window layer's colour, so a window takes it as it is.
using Rgba = shell::Rgba;

struct ThemeBackground {
  std::string_view id;
  Rgba color;
};

// Equal to each palette's base colour in the style sheet, so a window never flashes another colour.
inline constexpr std::array<ThemeBackground, 5> THEME_BACKGROUNDS{{
    {"qm", {0xFF, 0xFA, 0xF0, 0xFF}},
    {"mocha", {0x1E, 0x1E, 0x2E, 0xFF}},
    {"latte", {0xEF, 0xF1, 0xF5, 0xFF}},
    {"macchiato", {0x24, 0x27, 0x3A, 0xFF}},
    {"frappe", {0x30, 0x34, 0x46, 0xFF}},
}};

// One of the five ids: "mocha", "latte", "macchiato" and "frappe" kept (exact bytes), anything else "qm".
std::string_view normalize_theme_name(std::string_view theme);
Rgba theme_background_color(std::string_view theme);
// The window layer's initial-theme script filled with the normalised id only, never with the text it was given.
std::string initial_theme_script(std::string_view theme);

}  // namespace ostrel::core
