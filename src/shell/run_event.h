#pragma once
// What the event loop tells the program as it starts and ends.


namespace ostrel::shell {

struct RunEvent {
  enum class Kind { Ready, ExitRequested, Exit };
  Kind kind = Kind::Ready;
  int exit_code = 0;  // ExitRequested and Exit
};

}  // namespace ostrel::shell
