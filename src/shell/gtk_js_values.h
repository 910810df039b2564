#pragma once
// The JavaScript values that cross WebKit's message handler: the calls the bridge's carrier
// posts, read as the App takes them, and the answer text handed back. For the GTK backend's
// files only.

#include <webkit2/webkit2.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace ostrel::shell {

// The UTF-16 code units that UTF-8 text stands for: one per character, two above U+FFFF.
std::size_t utf16_units(std::string_view utf8);

// A string's whole UTF-8 text, a NUL inside it included; nullopt when it is not valid UTF-16
// (an unpaired surrogate), where the engine's conversion stops and would cut the text short.
std::optional<std::string> string_bytes(JSCValue* string);

// A message of the carrier (bridge/carrier.js): {key, cmd, args} or {key, cmd, unreadable: true}.
// Anything else is a call with neither key nor command, which the App refuses.
App::IncomingCall read_call(JSCValue* message);

// The text as a string of `context`, every byte of it; the caller owns the value.
JSCValue* new_string_value(JSCContext* context, std::string_view text);

}  // namespace ostrel::shell
