// Whether a window's page whose process ended is loaded anew, at chosen times: no window, no clock.

#include "shell/page_reload_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::shell {
namespace {

using std::chrono::milliseconds;

struct Case {
  const char* name;
  std::vector<milliseconds> ends;  // when the page ended, after the first window opened
  std::vector<PageEndAction> expected;
};

std::string text(PageEndAction a) { return a == PageEndAction::LoadAgain ? "load again" : "give up"; }

TEST(ShellPageReloadPolicy, APageIsLoadedAgainUnlessItEndsSoonAfterItsLastEnd) {
  constexpr PageEndAction kLoad = PageEndAction::LoadAgain;
  constexpr PageEndAction kGiveUp = PageEndAction::GiveUp;
  const milliseconds window = kPageReloadWindow;
  const Case cases[] = {
      {"a first end loads the page again", {milliseconds(0)}, {kLoad}},
      {"a first end long after start still loads it", {window * 10}, {kLoad}},
      {"a second end soon after gives up", {milliseconds(0), milliseconds(5'000)}, {kLoad, kGiveUp}},
      {"a second end just inside the time gives up", {milliseconds(0), window - milliseconds(1)}, {kLoad, kGiveUp}},
      {"a second end the whole time later loads again", {milliseconds(0), window}, {kLoad, kLoad}},
      {"ends further apart than the time always load again",
       {milliseconds(0), window + milliseconds(1), 2 * window + milliseconds(2), 3 * window + milliseconds(3)},
       {kLoad, kLoad, kLoad, kLoad}},
      // The page loaded anew at the second end is what ends soon after it.
      {"the time runs from the last end, not the first",
       {milliseconds(0), window + milliseconds(1'000), window + milliseconds(11'000)},
       {kLoad, kLoad, kGiveUp}},
  };
  const PageReloadPolicy::Clock::time_point start{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageReloadPolicy policy;
    std::vector<std::string> actions;
    for (milliseconds end : c.ends) actions.push_back(text(policy.page_ended(start + end)));
    std::vector<std::string> expected;
    for (PageEndAction a : c.expected) expected.push_back(text(a));
    EXPECT_EQ(actions, expected);
  }
}

}  // namespace
}  // namespace ostrel::shell
