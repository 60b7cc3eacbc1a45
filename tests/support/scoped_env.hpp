#pragma once
// An environment variable set for one scope and put back as it was when the
// scope ends, however the test leaves it (a failed ASSERT returns early), so
// that no setting leaks into the tests after it.

#include <cstdlib>
#include <optional>
#include <string>

namespace quorvane::testing {

class ScopedEnv {
 public:
  // Sets `name` to `value`; std::nullopt removes it for the scope.
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // A new value within the same scope; the old one still comes back at its end.
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace quorvane::testing
