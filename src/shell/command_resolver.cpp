/*
 * Wraps an answer or a rejection in its envelope for the shared reply state, whose deliver lets
 * only the first use through.
 */
#include "shell/command_resolver.h"

#include "shell/bridge_protocol.h"

namespace ostrel::shell {

bool CommandResolver::answer(std::string json_text) const { return state_->deliver(detail::ok_envelope(json_text)); }

bool CommandResolver::reject(const json::Value& error) const {
  return state_->deliver(detail::error_envelope(error));
}

// True once any copy has delivered.
bool CommandResolver::answered() const { return state_->done.load(); }

}  // namespace ostrel::shell
