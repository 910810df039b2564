#pragma once
// The one-shot channel back to a page that called.

#include <memory>
#include <string>

#include "json/value.h"

namespace ostrel::shell {

class App;

namespace detail {
struct ReplyState;
}

// The one-shot channel back to the calling page. Copies share one state: whichever use comes
// first answers the call, later uses do nothing and return false. A call whose last copy is
// dropped unanswered is rejected, so a page's promise never waits forever.
class CommandResolver {
 public:
  // `json_text` is compact JSON; the page's promise resolves to that value.
  bool answer(std::string json_text) const;
  // The page's promise rejects with this value (a JSON string here: pass the text).
  bool reject(const json::Value& error) const;
  bool answered() const;

 private:
  friend class App;
  explicit CommandResolver(std::shared_ptr<detail::ReplyState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ReplyState> state_;
};

}  // namespace ostrel::shell
