#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <locale.h>

namespace ostrel::platform {

std::string os_error_text(int code) {
  // One C locale for the process, made on first use and never freed.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const char* message = c_locale != static_cast<locale_t>(nullptr) ? strerror_l(code, c_locale) : nullptr;
  std::string text = message != nullptr ? message : "Unknown error";
  text += " (os error ";
  text += std::to_string(code);
  text += ')';
  return text;
}

std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace ostrel::platform
