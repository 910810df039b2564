#pragma once
// A plug-in of the window layer, registered with AppBuilder::plugin.

#include <string_view>

#include "shell/command_call.h"

namespace ostrel::shell {

// A plug-in serves the calls named "plugin:{name}|{command}" that the access check let through.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // False when the plug-in has no such command: the call is then rejected as not found.
  // Otherwise the plug-in answers the call through its resolver, now or later.
  virtual bool handle(std::string_view command, CommandCall call) = 0;
};

}  // namespace ostrel::shell
