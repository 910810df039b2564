#pragma once
// The single command handler through which every page command reaches the native side.

#include "shell/app.h"

namespace ostrel::core {

// Selects the command by its exact name and answers the call; false when no command has the
// name (the layer then rejects it with "Command {} not found").
bool invoke_handler(shell::CommandCall call);

}  // namespace ostrel::core
