#pragma once
// The JavaScript values that cross WebKit's message handler: the calls the bridge's carrier
// posts, read as the App takes them, and the answers handed back. For the GTK backend's files
// only.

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

// One reply of the reply-capable message handler, held until the App answers.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context);
  ~PendingReply();
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Always the envelope's text: the page reads it as JSON.parse would, whatever its length (a
  // value built here would reach the page with its keys reordered and `__proto__` taken as the
  // prototype).
  void answer(std::string_view envelope);

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

}  // namespace ostrel::shell
