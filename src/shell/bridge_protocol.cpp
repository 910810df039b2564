#include "shell/bridge_protocol.h"

#include <sodium.h>

#include "json/writer.h"
#include "shell/app.h"

namespace ostrel::shell {

namespace detail {

namespace {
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
  char hex[kKeyBytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  sodium_memzero(bytes, sizeof bytes);
  return std::string(hex, kKeyBytes * 2);
}

bool key_matches(std::string_view given, std::string_view key) {
  return given.size() == key.size() && sodium_memcmp(given.data(), key.data(), key.size()) == 0;
}

std::string dispatch_script(std::string_view event, std::string_view payload_json) {
  return "(function(i){if(i&&typeof i.dispatch==='function')i.dispatch(" + json::quote(event) + "," +
         json::quote(payload_json) + ");})(window.__OSTREL_IPC__);";
}

}  // namespace detail

bool CommandResolver::answer(std::string json_text) const { return state_->deliver(detail::ok_envelope(json_text)); }

bool CommandResolver::reject(const json::Value& error) const {
  return state_->deliver(detail::error_envelope(error));
}

bool CommandResolver::answered() const { return state_->done.load(); }

Result<const json::Value*> CommandCall::arg(std::string_view key, bool optional) const {
  if (key.empty() && !optional) {
    return fail("command " + name_ + " has an argument with no name with a non-optional value");
  }
  if (std::holds_alternative<Bytes>(payload_)) {
    return fail("command " + name_ + " expected a value for key " + std::string(key) +
                " but the IPC call used a bytes payload");
  }
  const json::Value* v = std::get<json::Value>(payload_).find(key);
  if (v == nullptr && !optional) return fail("command " + name_ + " missing required key " + std::string(key));
  return v;
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view message) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += message;
  return out;
}

}  // namespace ostrel::shell
