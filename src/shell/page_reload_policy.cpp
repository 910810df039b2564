/*
 * Loads a page again after its process ends, or gives up when the previous end was under
 * kPageReloadWindow ago.
 */
#include "shell/page_reload_policy.h"

namespace ostrel::shell {

PageEndAction PageReloadPolicy::page_ended(Clock::time_point now) {
  const bool again = last_end_ && now - *last_end_ < kPageReloadWindow;
  last_end_ = now;
  return again ? PageEndAction::GiveUp : PageEndAction::LoadAgain;
}

}  // namespace ostrel::shell
