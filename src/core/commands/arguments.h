#pragma once
// How a command wrapper reads its arguments and writes its answer. Arguments are decoded one
// at a time in the command's order; the first that fails rejects the call, and every later
// one is neither looked at nor decoded.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/app_state.h"
#include "core/commands.h"
#include "json/record.h"
#include "shell/command_call.h"

namespace ostrel::core::commands {

class Arguments {
 public:
  Arguments(const shell::CommandCall& call, Responder& out) : call_(call), out_(out) {}

  // The managed AppState; fails when none is registered.
  AppState* state() {
    if (failed_) return nullptr;
    AppState* state = call_.state<AppState>();
    if (state == nullptr) {
      refuse("state not managed for field `state` on command `" + call_.name() +
             "`. You must call `.manage()` before using this command");
    }
    return state;
  }

  // The application handle; cannot fail.
  shell::App& app() const { return call_.app(); }

  // A page argument of any kind that has a reader (text, numbers, records, lists, formats).
  template <class T>
  std::optional<T> get(std::string_view key) {
    if (failed_) return std::nullopt;
    Result<const json::Value*> value = call_.arg(key);
    if (!value) return refuse_arg(key, value.error()), std::nullopt;
    T out{};
    if (json::ReadStatus e = json::Codec<T>::read(**value, out)) return refuse_arg(key, e->text()), std::nullopt;
    return out;
  }

  // An optional boolean: none for an absent key and for null.
  std::optional<std::optional<bool>> optional_bool(std::string_view key) {
    if (failed_) return std::nullopt;
    Result<const json::Value*> value = call_.arg(key, true);
    if (!value) return refuse_arg(key, value.error()), std::nullopt;
    std::optional<bool> out;
    if (*value == nullptr) return out;
    if (json::ReadStatus e = json::Codec<std::optional<bool>>::read(**value, out)) {
      return refuse_arg(key, e->text()), std::nullopt;
    }
    return out;
  }

  // False once an argument failed; the call has then been rejected.
  bool ok() const { return !failed_; }

 private:
  void refuse(std::string text) {
    failed_ = true;
    out_.reject(std::move(text));
  }
  void refuse_arg(std::string_view key, std::string_view message) {
    refuse(shell::invalid_args_text(call_.name(), key, message));
  }

  const shell::CommandCall& call_;
  Responder& out_;
  bool failed_ = false;
};

// A command's body with its arguments decoded, ready to run where the command table says: its
// outcome is the answer's compact JSON or the rejection's text.
using Body = std::function<Result<std::string>()>;

// Outcomes: compact JSON through the value's writer; a failure keeps its text unchanged.
template <class T>
Result<std::string> encode(const T& value) {
  return json::to_compact(value);
}

template <class T>
Result<std::string> encode(const Result<T>& result) {
  if (!result) return result.failure();
  return json::to_compact(*result);
}

inline Result<std::string> encode(const Status& status) {
  if (!status) return status.failure();
  return std::string("null");
}

// The body `run` (which takes nothing and returns what the command answers) as a Body.
template <class F>
Body body(F run) {
  return [run = std::move(run)]() mutable { return encode(run()); };
}

// A body's outcome, answered or rejected through `out`.
inline void deliver(Responder& out, Result<std::string> outcome) {
  if (outcome) {
    out.answer(std::move(outcome.value()));
  } else {
    out.reject(outcome.error());
  }
}

}  // namespace ostrel::core::commands
