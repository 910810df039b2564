/*
 * Fills in the bridge's script templates by replacing each "{name}" placeholder in one
 * left-to-right pass over the script, copying all other text as it is.
 */
#include "shell/bridge/scripts.h"

namespace ostrel::shell {

std::string fill_script(std::string_view script,
                        std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out;
  out.reserve(script.size());
  std::size_t at = 0;
  while (at < script.size()) {
    bool filled = false;
    if (script[at] == '{') {
      for (const auto& [name, value] : values) {
        const std::size_t end = at + 1 + name.size();
        // With the name "key" at position 0, `end` is 4, so "{key}" matches only when script[4] is
        // '}'; the value is appended and scanning resumes at 5, just past the brace.
        if (end < script.size() && script[end] == '}' && script.substr(at + 1, name.size()) == name) {
          out.append(value);
          at = end + 1;
          filled = true;
          break;
        }
      }
    }
    // A '{' that starts no listed placeholder is kept as plain text.
    if (!filled) out.push_back(script[at++]);
  }
  return out;
}

}  // namespace ostrel::shell
