#pragma once
// Whether a window's page whose process ended is loaded anew: yes, unless it ends again soon
// after it was, since loading it again would most likely end the same way, in a loop the user
// cannot leave. Told the times, so it is tried without a window or a clock.

#include <chrono>
#include <optional>

namespace ostrel::shell {

// A page that ends again within this time of its previous end is not loaded a third time.
inline constexpr std::chrono::seconds kPageReloadWindow{30};

enum class PageEndAction { LoadAgain, GiveUp };

// One per window: one window's page ending does not count against another's.
class PageReloadPolicy {
 public:
  using Clock = std::chrono::steady_clock;

  // The page ended at `now`; an end less than kPageReloadWindow after the last one gives up.
  PageEndAction page_ended(Clock::time_point now);

 private:
  std::optional<Clock::time_point> last_end_;
};

}  // namespace ostrel::shell
