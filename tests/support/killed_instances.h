#pragma once
// Instances of the program in child processes, for the tests that kill them at random: each
// says on a pipe what it did, one line at a time; the test kills one at a random moment,
// starts it again, and in the end compares what they said with what the data files hold.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

namespace ostrel::test_support {

struct Instance {
  pid_t pid = -1;
  int said_fd = -1;
  std::string said;  // what it said so far and the test has not taken, lines ended by line feeds
};

// Writes one line on an instance's pipe.
using Say = std::function<void(const std::string& line)>;

// Runs `body` in a child process, which ends when it returns.
inline Instance start_instance(const std::function<void(const Say& say)>& body) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    body([&](const std::string& line) { (void)!::write(out[1], (line + "\n").data(), line.size() + 1); });
    ::_exit(0);
  }
  ::close(out[1]);
  return {pid, out[0], {}};
}

// Reads what `instance` has said, waiting for at least one more line unless `wait` is false.
inline bool hear(Instance& instance, bool wait) {
  char buffer[4096];
  for (;;) {
    pollfd ready{instance.said_fd, POLLIN, 0};
    if (::poll(&ready, 1, wait ? 30000 : 0) != 1) return !wait;
    const ssize_t n = ::read(instance.said_fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    instance.said.append(buffer, static_cast<std::size_t>(n));
    if (instance.said.back() == '\n') return true;
  }
}

// Takes each whole line `instance` has said so far.
inline void take_lines(Instance& instance, const std::function<void(const std::string&)>& take) {
  const std::size_t end = instance.said.rfind('\n');
  if (end == std::string::npos) return;
  std::istringstream lines(instance.said.substr(0, end + 1));
  for (std::string line; std::getline(lines, line);) take(line);
  instance.said.erase(0, end + 1);
}

// Kills `instance` and takes what it said before it died.
inline void stop(Instance& instance, const std::function<void(const std::string&)>& take) {
  ::kill(instance.pid, SIGKILL);
  ::waitpid(instance.pid, nullptr, 0);
  while (hear(instance, false)) take_lines(instance, take);
  take_lines(instance, take);
  ::close(instance.said_fd);
}

// Runs two instances that `start` makes (from a name: a letter and a generation), killing one
// of them at a random moment `kills` times, each after it said 1 to `most_heard` more lines,
// and starting it again; then stops both. `take` gets every line either said; `killed`, when
// given, the letter of each one killed, before it is started again.
inline void kill_at_random(int kills, unsigned seed, unsigned most_heard,
                           const std::function<Instance(const std::string&)>& start,
                           const std::function<void(const std::string&)>& take,
                           const std::function<void(char letter)>& killed = {}) {
  std::mt19937 random(seed);
  Instance instances[2] = {start("a0"), start("b0")};
  for (int kill = 1; kill <= kills; ++kill) {
    Instance& victim = instances[random() % 2];
    Instance& other = instances[&victim == &instances[0] ? 1 : 0];
    // A few acknowledged changes, then a random moment inside the next ones.
    for (unsigned k = 0; k < 1 + random() % most_heard; ++k) ASSERT_TRUE(hear(victim, true)) << "kill " << kill;
    (void)hear(other, false);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    stop(victim, take);
    take_lines(other, take);
    const char letter = &victim == &instances[0] ? 'a' : 'b';
    if (killed) killed(letter);
    victim = start(std::string(1, letter) + std::to_string(kill));
    ASSERT_GT(victim.pid, 0);
  }
  for (Instance& instance : instances) stop(instance, take);
}

// The number of kills of a soak: OSTREL_SOAK_KILLS when set (a long run by hand), else `usual`.
inline int soak_kills(int usual) {
  const char* set = std::getenv("OSTREL_SOAK_KILLS");
  return set != nullptr ? std::atoi(set) : usual;
}

}  // namespace ostrel::test_support
