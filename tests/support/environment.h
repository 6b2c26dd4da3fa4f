// ScopedEnvironmentVariable: sets or removes one variable of the process's
// environment, and puts back what was there when it goes away.
//
//   Zorv::Testing::ScopedEnvironmentVariable home("HOME", "/nowhere");
//   Zorv::Testing::ScopedEnvironmentVariable noXdg("XDG_DOCUMENTS_DIR", nullptr);
//
// ScopedTimeZone holds the local time zone of the process at a POSIX TZ rule
// where the process can choose its own zone. Windows takes local time from the
// system's setting, which no process changes for itself: there the class does
// nothing and kHeld is false, so that tests of a given zone can skip.
//
//   Zorv::Testing::ScopedTimeZone zone("UTC0");
//   if (!zone.kHeld) GTEST_SKIP() << "the process cannot choose its time zone";
#pragma once

#include <stdlib.h>
#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace Zorv::Testing {

class ScopedEnvironmentVariable {
 public:
  // A null value removes the variable.
  ScopedEnvironmentVariable(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) saved_ = old;
    Set(name_, value);
  }
  ~ScopedEnvironmentVariable() { Set(name_, saved_ ? saved_->c_str() : nullptr); }
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

  static void Set(const std::string& name, const char* value) {
#ifdef _WIN32
    ::_putenv_s(name.c_str(), value ? value : "");  // "" removes it
#else
    if (value) {
      ::setenv(name.c_str(), value, 1);
    } else {
      ::unsetenv(name.c_str());
    }
#endif
  }

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

class ScopedTimeZone {
 public:
#ifdef _WIN32
  static constexpr bool kHeld = false;
#else
  static constexpr bool kHeld = true;
#endif

  explicit ScopedTimeZone(const char* rule) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    change(rule);
  }
  ~ScopedTimeZone() {
    Apply(saved_ ? saved_->c_str() : nullptr);
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  // Another rule for the rest of the scope.
  void change(const char* rule) {
    Apply(rule);
  }

 private:
  static void Apply(const char* rule) {
    if (!kHeld) return;
    ScopedEnvironmentVariable::Set("TZ", rule);
    ::tzset();
  }

  std::optional<std::string> saved_;
};

}  // namespace Zorv::Testing
