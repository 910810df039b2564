/*
 * Reads named arguments out of a call's payload, with failure texts that name the command and the
 * key, and formats the text for an argument that could not be read.
 */
#include "shell/command_call.h"

namespace ostrel::shell {

Result<const json::Value*> CommandCall::arg(std::string_view key, bool optional) const {
  if (key.empty() && !optional) {
    return fail("command " + name_ + " has an argument with no name with a non-optional value");
  }
  // A bytes payload has no keys, so even an optional argument fails here instead of reading as
  // absent.
  if (std::holds_alternative<Bytes>(payload_)) {
    return fail("command " + name_ + " expected a value for key " + std::string(key) +
                " but the IPC call used a bytes payload");
  }
  const json::Value* v = std::get<json::Value>(payload_).find(key);
  // An absent optional key succeeds with nullptr, which callers must check before using the value.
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
