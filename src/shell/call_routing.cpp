// A page's call from its arrival to its command: the key and sender check, the payload, the
// routing by name to the command handler or a plug-in, and the core plug-ins ("app", "event").

#include "shell/app.h"

#include <exception>

#include "json/record.h"
#include "json/writer.h"
#include "shell/backend.h"
#include "shell/bridge_protocol.h"

namespace ostrel::shell {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";
// Told to a page whose call fails the key or sender check; it names nothing secret.
constexpr std::string_view kRefused = "call refused: not from one of the program's pages";
// Told when the page's arguments could not be turned into JSON; the page client says the same.
constexpr std::string_view kUnreadableArguments = "call refused: its arguments could not be read as JSON";

// A string argument, or the rejection text of the call.
Result<std::string> string_arg(const CommandCall& call, std::string_view command, std::string_view key) {
  Result<const json::Value*> v = call.arg(key);
  if (!v) return fail(invalid_args_text(command, key, v.error()));
  if (!(*v)->is_string()) return fail(invalid_args_text(command, key, json::invalid_type(**v, "a string").message));
  return (*v)->as_string();
}

}  // namespace

void App::handle_call(const std::string& window_label, IncomingCall call, std::function<void(std::string)> reply) {
  auto state = std::make_shared<detail::ReplyState>();
  state->command = call.command.value_or("");
  // Answers may come from any thread; the platform delivers them on the main thread.
  std::weak_ptr<Backend*> poster = poster_;
  state->send = [poster, reply = std::move(reply)](std::string envelope) {
    if (std::shared_ptr<Backend*> backend = poster.lock()) {
      (*backend)->post([reply, envelope = std::move(envelope)] { reply(envelope); });
    }
  };
  CommandResolver resolver(state);

  const bool key_ok = call.key.has_value() && detail::key_matches(*call.key, key_);
  if (!key_ok || !call.local_page || windows_.count(window_label) == 0) {
    resolver.reject(kRefused);
    return;
  }
  if (call.unreadable_command) {
    resolver.reject("call refused: its command name could not be read");
    return;
  }
  if (!call.command) {
    resolver.reject("call refused: no command name");
    return;
  }

  // Routed with an empty or null payload in their place, they would reach a command as
  // something the page never sent.
  if (std::holds_alternative<UnreadablePayload>(call.payload)) {
    resolver.reject(kUnreadableArguments);
    return;
  }
  std::variant<json::Value, Bytes> payload;
  if (std::holds_alternative<std::string>(call.payload)) {
    Result<json::Value> parsed = json::parse_payload(std::get<std::string>(call.payload));
    if (!parsed) {
      resolver.reject(parsed.error());
      return;
    }
    payload = std::move(parsed.value());
  } else if (std::holds_alternative<Bytes>(call.payload)) {
    payload = std::move(std::get<Bytes>(call.payload));
  } else {
    payload = json::Value::object();
  }

  const std::string name = *call.command;
  bool handled = false;
  try {
    handled = route(CommandCall(*this, name, window_label, std::move(payload), resolver));
  } catch (const std::exception& e) {
    resolver.reject(e.what());
    return;
  } catch (...) {
    resolver.reject("Command " + name + " failed");
    return;
  }
  if (!handled) resolver.reject("Command " + name + " not found");
}

bool App::route(CommandCall call) {
  std::string_view name = call.name();
  if (name.substr(0, kPluginPrefix.size()) != kPluginPrefix) return parts_.handler ? parts_.handler(std::move(call)) : false;

  std::string_view rest = name.substr(kPluginPrefix.size());
  std::string_view::size_type bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  std::string_view plugin = rest.substr(0, bar);
  std::string_view command = rest.substr(bar + 1);
  // The sender was checked to show one of our own pages before the call got here.
  Status allowed = context_.access->check(name, call.window_label(), true);
  if (!allowed) {
    call.resolver().reject(allowed.error());
    return true;
  }
  if (plugin == "app" || plugin == "event") return handle_core_plugin(plugin, command, call);
  for (const std::unique_ptr<Plugin>& p : parts_.plugins) {
    if (p->name() == plugin) return p->handle(command, std::move(call));
  }
  return false;
}

bool App::handle_core_plugin(std::string_view plugin, std::string_view command, CommandCall& call) {
  const CommandResolver& resolver = call.resolver();
  if (plugin == "app") {
    if (command != "version") return false;
    resolver.answer(json::quote(context_.version));
    return true;
  }
  // plugin == "event"
  if (command == "listen") {
    Result<std::string> event = string_arg(call, call.name(), "event");
    if (!event) return resolver.reject(event.error()), true;
    if (!detail::valid_event_name(*event)) return resolver.reject(detail::event_name_error(*event)), true;
    std::uint64_t id = next_listener_id_++;
    windows_[call.window_label()].listeners[id] = *event;
    resolver.answer(std::to_string(id));
    return true;
  }
  if (command == "unlisten") {
    // With `eventId` one listener goes; without it, all of the page's listeners of `event`
    // (the page client asks once its own last handler is gone).
    Result<std::string> event = string_arg(call, call.name(), "event");
    if (!event) return resolver.reject(event.error()), true;
    Result<const json::Value*> id = call.arg("eventId", true);
    if (id && *id != nullptr && (*id)->type() != json::Type::Unsigned) {
      return resolver.reject(invalid_args_text(call.name(), "eventId", json::invalid_type(**id, "u64").message)), true;
    }
    auto window = windows_.find(call.window_label());
    if (window != windows_.end()) {
      std::map<std::uint64_t, std::string>& listeners = window->second.listeners;
      for (auto it = listeners.begin(); it != listeners.end();) {
        bool chosen = it->second == *event && (*id == nullptr || it->first == (*id)->as_unsigned());
        it = chosen ? listeners.erase(it) : std::next(it);
      }
    }
    resolver.answer("null");
    return true;
  }
  if (command == "emit") {
    Result<std::string> event = string_arg(call, call.name(), "event");
    if (!event) return resolver.reject(event.error()), true;
    if (!detail::valid_event_name(*event)) return resolver.reject(detail::event_name_error(*event)), true;
    Result<const json::Value*> payload = call.arg("payload", true);
    std::string text = (payload && *payload != nullptr) ? json::write_compact(**payload) : "null";
    emit_on_main(*event, text);
    resolver.answer("null");
    return true;
  }
  return false;
}

}  // namespace ostrel::shell
