#pragma once
// The single command handler through which every page command reaches the native side.

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/command_call.h"

namespace ostrel::core {

// Selects the command by its exact name and answers the call; false when no command has the
// name (the layer then rejects it with "Command {} not found").
bool invoke_handler(shell::CommandCall call);

// Where a call's one answer goes. invoke_handler answers through the call's resolver; tests
// bring their own to see every use.
class Responder {
 public:
  virtual ~Responder() = default;
  // `json` is compact JSON text.
  virtual void answer(std::string json) = 0;
  virtual void reject(std::string text) = 0;
  // `task` runs off the window's thread, on `lane` (see App::spawn_command); its outcome
  // (compact JSON or an error text) answers the call when it ends. Nothing waits for it.
  virtual void spawn(shell::App& app, std::string_view lane, std::function<Result<std::string>()> task) = 0;
};

// invoke_handler with the answer going to `responder`.
bool dispatch(shell::CommandCall call, Responder& responder);

}  // namespace ostrel::core
