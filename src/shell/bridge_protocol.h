#pragma once
// The bridge's wire protocol, inside the window layer: the answer envelopes a page's promise
// settles from, the per-launch key, event names and the script that hands an event to a page.

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace ostrel::shell::detail {

// {"ok":true,"value":…} with `json_text` as the value; it is compact JSON already.
std::string ok_envelope(std::string_view json_text);
// {"ok":false,"error":…}
std::string error_envelope(const json::Value& error);

// Letters, digits, '-', '/', ':' and '_', at least one.
bool valid_event_name(std::string_view name);
// Why `name` is not an event name, as the caller is told.
std::string event_name_error(std::string_view name);

// A fresh key for one launch: hex text of random bytes.
std::string make_key();
// Compares in a time that does not depend on where the texts differ.
bool key_matches(std::string_view given, std::string_view key);

// The script that hands an event to a page's listeners.
std::string dispatch_script(std::string_view event, std::string_view payload_json);

// The state behind every copy of one call's resolver.
struct ReplyState {
  std::string command;
  std::function<void(std::string)> send;  // delivers an envelope; any thread
  std::atomic<bool> done{false};

  bool deliver(std::string envelope) {
    bool expected = false;
    if (!done.compare_exchange_strong(expected, true)) return false;
    send(std::move(envelope));
    return true;
  }
  ~ReplyState() {
    if (!done.load()) send(error_envelope(json::Value("Command " + command + " was not answered")));
  }
};

}  // namespace ostrel::shell::detail
