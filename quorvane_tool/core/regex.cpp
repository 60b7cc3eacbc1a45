/*
 * Wraps PCRE2 for UTF-8 text. The constructor compiles the pattern in two forms, a plain one for
 * search, sub and split and an end-anchored one for full_match. Each call makes its own match
 * data, lets PCRE2 fill in the offsets and, where groups are wanted, has match_of turn them into
 * views of the subject. A negative result code, whether no match or an error in the matcher, is
 * treated as no match.
 */
#include "quorvane_tool/core/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>

namespace quorvane {

struct Regex::Impl {
  pcre2_code* code = nullptr;
  pcre2_code* anchored = nullptr;  // the same pattern, matched in full
};

namespace {

pcre2_code* compile(std::string_view pattern) {
  int err = 0;
  PCRE2_SIZE offset = 0;
  // MATCH_INVALID_UTF lets a subject with broken UTF-8 still be searched around the broken bytes;
  // plain UTF mode would fail the call.
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &err, &offset,
                                   nullptr);
  if (!code) throw std::logic_error("bad regular expression: " + std::string(pattern));
  return code;
}

// Frees the match data on every way out of a call, also when fn throws inside sub.
struct MatchData {
  explicit MatchData(pcre2_code* code)
      : data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
  ~MatchData() { pcre2_match_data_free(data); }
  pcre2_match_data* data;
};

// The views point into s, so a Match must not outlive the searched text. Unset groups still get an
// entry, which keeps the group numbers aligned with the pattern.
Regex::Match match_of(std::string_view s, pcre2_match_data* data) {
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
  Regex::Match m;
  std::uint32_t count = pcre2_get_ovector_count(data);
  for (std::uint32_t g = 0; g < count; ++g) {
    if (ov[2 * g] == PCRE2_UNSET) {
      m.groups.emplace_back();
    } else {
      m.groups.push_back(s.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]));
    }
  }
  return m;
}

}  // namespace

Regex::Regex(std::string_view pattern) : impl_(std::make_unique<Impl>()) {
  impl_->code = compile(pattern);
  // The group holds alternatives together: a|ab becomes (?:a|ab)\z, so "ab" matches through the
  // second branch. Without it \z would apply to the last branch alone.
  impl_->anchored = compile("(?:" + std::string(pattern) + ")\\z");
}

Regex::~Regex() {
  pcre2_code_free(impl_->code);
  pcre2_code_free(impl_->anchored);
}

bool Regex::full_match(std::string_view s) const {
  MatchData md(impl_->anchored);
  int rc = pcre2_match(impl_->anchored, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), 0,
                       PCRE2_ANCHORED, md.data, nullptr);
  return rc >= 0;
}

std::optional<Regex::Match> Regex::search(std::string_view s, std::size_t pos) const {
  if (pos > s.size()) return std::nullopt;
  MatchData md(impl_->code);
  int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), pos, 0, md.data,
                       nullptr);
  if (rc < 0) return std::nullopt;
  return match_of(s, md.data);
}

std::string Regex::sub(std::string_view s,
                       const std::function<std::string(const Match&)>& fn) const {
  MatchData md(impl_->code);
  std::string out;
  std::size_t pos = 0;
  std::size_t copied = 0;
  // pos may equal the size, so an empty match at the end is found too: replacing x* by "-" in "ab"
  // gives "-a-b-".
  while (pos <= s.size()) {
    int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), pos, 0,
                         md.data, nullptr);
    if (rc < 0) break;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
    Match m = match_of(s, md.data);
    out.append(s.substr(copied, ov[0] - copied));
    out += fn(m);
    copied = ov[1];
    if (ov[1] == ov[0]) {
      // An empty match: step over one character so the scan moves on.
      if (ov[1] >= s.size()) break;
      pos = ov[1] + 1;
      while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
      out.append(s.substr(copied, pos - copied));
      copied = pos;
    } else {
      pos = ov[1];
    }
  }
  if (copied < s.size()) out.append(s.substr(copied));
  return out;
}

std::vector<std::string> Regex::split(std::string_view s) const {
  MatchData md(impl_->code);
  std::vector<std::string> pieces;
  std::size_t pos = 0;
  std::size_t start = 0;
  while (pos <= s.size()) {
    int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), pos, 0,
                         md.data, nullptr);
    if (rc < 0) break;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
    if (ov[1] == ov[0]) {
      pos = ov[1] + 1;
      continue;
    }
    pieces.emplace_back(s.substr(start, ov[0] - start));
    start = pos = ov[1];
  }
  // The text after the last separator is added even when empty: "a,b," split at "," gives "a", "b"
  // and "".
  pieces.emplace_back(s.substr(start));
  return pieces;
}

}  // namespace quorvane
