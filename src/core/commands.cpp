#include "core/commands.h"

namespace ostrel::core {

// The command table is not built yet: every name is unknown for now.
bool invoke_handler(shell::CommandCall) { return false; }

}  // namespace ostrel::core
