#pragma once
// What the program gives the window layer before it runs: plug-ins, managed state, the command
// handler and hooks. build() makes the App.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "base/result.h"
#include "shell/command_call.h"
#include "shell/plugin.h"
#include "shell/run_event.h"
#include "shell/shell_context.h"
#include "shell/window_options.h"

namespace ostrel::shell {

class App;
class Backend;

using CommandHandler = std::function<bool(CommandCall)>;
using SetupHook = std::function<Status(App&)>;
using WindowEventHook = std::function<void(App&, const std::string& label, WindowEvent)>;
using MenuEventHook = std::function<void(App&, const std::string& id)>;
using RunEventHook = std::function<void(App&, const RunEvent&)>;

class AppBuilder {
 public:
  // Plug-ins are kept in the order registered.
  AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
  // The managed state, looked up by its type; it lives as long as the App.
  template <class T>
  AppBuilder& manage(std::shared_ptr<T> state) {
    parts_.states[std::type_index(typeid(T))] = std::move(state);
    return *this;
  }
  // Receives every call whose name does not begin with "plugin:"; returns false when the
  // name selects nothing (the layer then rejects it with "Command {} not found").
  AppBuilder& invoke_handler(CommandHandler handler);
  AppBuilder& setup(SetupHook hook);
  AppBuilder& on_window_event(WindowEventHook hook);
  AppBuilder& on_menu_event(MenuEventHook hook);

  // The App on the platform's own backend (GTK and WebKit here).
  Result<std::unique_ptr<App>> build(ShellContext context);
  // The App on a given backend (tests).
  Result<std::unique_ptr<App>> build(ShellContext context, std::unique_ptr<Backend> backend);

  // What the builder collects and the App keeps.
  struct Parts {
    std::vector<std::unique_ptr<Plugin>> plugins;
    std::map<std::type_index, std::shared_ptr<void>> states;
    CommandHandler handler;
    SetupHook setup;
    std::vector<WindowEventHook> window_hooks;
    MenuEventHook menu_hook;
  };

 private:
  Parts parts_;
};

}  // namespace ostrel::shell
