#pragma once
// One call from a page, as the command handler and the plug-ins receive it, and the text of an
// argument they could not read.

#include <cstdint>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

#include "base/result.h"
#include "json/value.h"
#include "shell/command_resolver.h"

namespace ostrel::shell {

class App;

// Raw bytes a page sent instead of a JSON payload (a typed array or ArrayBuffer).
using Bytes = std::vector<std::uint8_t>;

namespace detail {
// The App's managed state of `type` (defined with the App), or nullptr.
void* managed_state(const App& app, std::type_index type);
}  // namespace detail

// One call from a page, handed to the command handler or a plug-in.
class CommandCall {
 public:
  const std::string& name() const { return name_; }
  const std::string& window_label() const { return window_label_; }
  // The argument object as a payload tree (an empty object when the page sent none), or bytes.
  const std::variant<json::Value, Bytes>& payload() const { return payload_; }

  // The argument `key` of the payload: nullptr when absent and `optional`. Fails with
  // "command {} expected a value for key {} but the IPC call used a bytes payload" or
  // "command {} missing required key {}" (command name, then key).
  Result<const json::Value*> arg(std::string_view key, bool optional = false) const;

  // The App's managed state of type T (see AppBuilder::manage), or nullptr.
  template <class T>
  T* state() const {
    return static_cast<T*>(detail::managed_state(*app_, std::type_index(typeid(T))));
  }
  App& app() const { return *app_; }
  const CommandResolver& resolver() const { return resolver_; }

 private:
  friend class App;
  CommandCall(App& app, std::string name, std::string window_label, std::variant<json::Value, Bytes> payload,
              CommandResolver resolver)
      : app_(&app),
        name_(std::move(name)),
        window_label_(std::move(window_label)),
        payload_(std::move(payload)),
        resolver_(std::move(resolver)) {}
  App* app_;
  std::string name_;
  std::string window_label_;
  std::variant<json::Value, Bytes> payload_;
  CommandResolver resolver_;
};

// "invalid args `{key}` for command `{command}`: {message}": how a command wrapper reports an
// argument it could not read.
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view message);

}  // namespace ostrel::shell
