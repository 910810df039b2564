// Reading the carrier's messages out of JavaScriptCore values, and answering them.

#include "shell/gtk_js_values.h"

#include <utility>
#include <variant>

namespace ostrel::shell {

namespace {

// A string member: absent when it is missing or not a string; `unreadable` when it is not text.
std::optional<std::string> string_property(JSCValue* object, const char* name, bool& unreadable) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (v != nullptr && jsc_value_is_string(v)) {
    out = string_bytes(v);
    unreadable = !out;
  }
  if (v != nullptr) g_object_unref(v);
  return out;
}

// The arguments of a message from the bridge's carrier: none, JSON text, or unreadable.
void read_arguments(JSCValue* message, App::IncomingCall& call) {
  JSCValue* unreadable = jsc_value_object_get_property(message, "unreadable");
  const bool refused = unreadable != nullptr && jsc_value_is_boolean(unreadable) && jsc_value_to_boolean(unreadable);
  if (unreadable != nullptr) g_object_unref(unreadable);
  JSCValue* args = jsc_value_object_get_property(message, "args");
  if (refused) {
    call.payload = App::UnreadablePayload{};
  } else if (args == nullptr || jsc_value_is_undefined(args)) {
    call.payload = std::monostate{};
  } else if (std::optional<std::string> text = jsc_value_is_string(args) ? string_bytes(args) : std::nullopt) {
    call.payload = std::move(*text);
  } else {
    call.payload = App::UnreadablePayload{};
  }
  if (args != nullptr) g_object_unref(args);
}

}  // namespace

std::size_t utf16_units(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

std::optional<std::string> string_bytes(JSCValue* string) {
  GBytes* bytes = jsc_value_to_string_as_bytes(string);
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string out(data != nullptr ? data : "", size);
  g_bytes_unref(bytes);
  JSCValue* length = jsc_value_object_get_property(string, "length");
  const bool whole = length != nullptr && jsc_value_is_number(length) &&
                     static_cast<double>(utf16_units(out)) == jsc_value_to_double(length);
  if (length != nullptr) g_object_unref(length);
  if (!whole) return std::nullopt;
  return out;
}

App::IncomingCall read_call(JSCValue* message) {
  App::IncomingCall call;
  if (!jsc_value_is_object(message)) return call;
  bool ignored = false;  // a key that is not text is no key
  call.key = string_property(message, "key", ignored);
  call.command = string_property(message, "cmd", call.unreadable_command);
  read_arguments(message, call);
  return call;
}

PendingReply::PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

PendingReply::~PendingReply() {
  webkit_script_message_reply_unref(reply_);
  g_object_unref(context_);
}

void PendingReply::answer(std::string_view envelope) {
  GBytes* text = g_bytes_new_static(envelope.data(), envelope.size());
  JSCValue* value = jsc_value_new_string_from_bytes(context_, text);
  g_bytes_unref(text);
  webkit_script_message_reply_return_value(reply_, value);
  g_object_unref(value);
}

}  // namespace ostrel::shell
