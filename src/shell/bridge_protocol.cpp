/*
 * Builds the bridge's wire texts: the answer envelopes around JSON text that is already compact,
 * the check of event names, the per-launch key drawn from libsodium's random source, and the
 * event-dispatch script filled in from its template.
 */
#include "shell/bridge_protocol.h"

#include <sodium.h>

#include "json/writer.h"
#include "shell/bridge/scripts.h"
#include "shell/app.h"

namespace ostrel::shell {

namespace detail {

namespace {
// 32 random bytes make a key of 64 hex characters.
constexpr std::size_t kKeyBytes = 32;
}  // namespace

std::string ok_envelope(std::string_view json_text) {
  std::string out = "{\"ok\":true,\"value\":";
  out += json_text;
  out += '}';
  return out;
}

std::string error_envelope(const json::Value& error) {
  std::string out = "{\"ok\":false,\"error\":";
  out += json::write_compact(error);
  out += '}';
  return out;
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string event_name_error(std::string_view name) {
  return "invalid event name `" + std::string(name) + "`: only letters, digits, '-', '/', ':' and '_' are allowed";
}

std::string make_key() {
  unsigned char bytes[kKeyBytes];
  randombytes_buf(bytes, sizeof bytes);
  // sodium_bin2hex writes a terminating NUL, so the buffer needs one byte more than the 64 hex
  // characters it keeps.
  char hex[kKeyBytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  // Clears the raw key bytes from the stack once only the hex copy is needed.
  sodium_memzero(bytes, sizeof bytes);
  return std::string(hex, kKeyBytes * 2);
}

bool key_matches(std::string_view given, std::string_view key) {
  // Lengths are compared first because sodium_memcmp reads a fixed count from both texts, so a
  // text of a different length is refused without a comparison.
  return given.size() == key.size() && sodium_memcmp(given.data(), key.data(), key.size()) == 0;
}

std::string dispatch_script(std::string_view event, std::string_view payload_json) {
  // Both the event name and the payload's JSON text are quoted into JavaScript string literals, so
  // the template gets them as strings rather than as inline script.
  return fill_script(kDispatchEventScript, {{"event", json::quote(event)}, {"payload", json::quote(payload_json)}});
}

}  // namespace detail

}  // namespace ostrel::shell
