#pragma once
// Unicode regular expressions (PCRE2 with UTF and UCP: \s, \w and \d have
// their Unicode meaning). Patterns are compiled once and may be shared
// between threads; each call uses its own match data.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

class Regex {
 public:
  // Throws std::logic_error for a pattern that does not compile (a bug).
  explicit Regex(std::string_view pattern);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  struct Match {
    // groups[0] is the whole match; an unset group is empty.
    std::vector<std::string_view> groups;
  };

  // True when the whole of `s` matches.
  bool full_match(std::string_view s) const;
  // The leftmost match that starts at or after `pos`; nullopt when none does.
  std::optional<Match> search(std::string_view s, std::size_t pos = 0) const;
  // Replaces every non-overlapping match, left to right, by what `fn` returns.
  std::string sub(std::string_view s, const std::function<std::string(const Match&)>& fn) const;
  // Splits at every match; empty pieces are kept.
  std::vector<std::string> split(std::string_view s) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane
