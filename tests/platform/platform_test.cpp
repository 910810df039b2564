#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdlib>
#include <optional>

#include "platform/platform.h"

namespace ostrel::platform {
namespace {

TEST(PlatformErrors, TextIsInEnglishWithTheCode) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(13), "Permission denied (os error 13)");
}

// Sets or unsets one environment variable for the length of a scope.
class EnvOverride {
 public:
  EnvOverride(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvOverride() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(PlatformFolders, RoamingDataDir) {
  struct Case {
    const char* name;
    const char* xdg;
    const char* home;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"XDG_DATA_HOME wins", "/x/data", "/home/u", "/x/data"},
      {"HOME fallback", nullptr, "/home/u", "/home/u/.local/share"},
      {"relative XDG_DATA_HOME is ignored", "rel", "/home/u", "/home/u/.local/share"},
      {"nothing set", nullptr, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvOverride xdg("XDG_DATA_HOME", c.xdg);
    EnvOverride home("HOME", c.home);
    const auto dir = roaming_data_dir();
    ASSERT_EQ(dir.has_value(), c.expected.has_value());
    if (dir) {
      EXPECT_EQ(dir->string(), *c.expected);
    }
  }
}

TEST(PlatformThreads, RunsOnAThreadWithTheRequestedStack) {
  constexpr std::size_t kStack = 8 * 1024 * 1024;
  std::size_t seen = 0;
  bool other_thread = false;
  const pthread_t caller = pthread_self();
  Status s = run_on_thread_with_stack(kStack, [&] {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &seen);
    pthread_attr_destroy(&attr);
    other_thread = pthread_equal(caller, pthread_self()) == 0;
  });
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_TRUE(other_thread);
  EXPECT_EQ(seen, kStack);
}

TEST(PlatformThreads, AStackTooSmallIsRefusedWithTheSystemText) {
  Status s = run_on_thread_with_stack(1, [] {});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Invalid argument (os error 22)");
}

}  // namespace
}  // namespace ostrel::platform
