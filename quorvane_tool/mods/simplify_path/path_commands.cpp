/*
 * Turns SVG path text into a list of commands and writes such a list back as path text or as
 * polygon points. parse_path_data scans the whole text for unsupported letters before it pulls the
 * first token, so a bad letter is reported ahead of a bad number standing to its left. The writers
 * round on output and refuse a result that is not finite. The polygon writers take points from M
 * and L alone, so curves have to be turned into lines before they are called.
 */
#include "quorvane_tool/mods/simplify_path/path_commands.hpp"

#include <bitset>
#include <cmath>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/geometry/outline_bounds.hpp"
#include "quorvane_tool/geometry/svg_path.hpp"

namespace quorvane::simplify_path {

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_command_letter(char c) { return SUPPORTED_PATH_CMDS.find(c) != std::string_view::npos; }

// Z and z take no numbers, so a number that follows one is left for the parser to refuse as an
// orphan.
std::size_t required_count(char cmd) {
  switch (cmd) {
    case 'M':
    case 'L':
      return 2;
    case 'C':
      return 6;
    default:
      return 0;
  }
}

// Collects the bad letters in a set, so each is named once and in ASCII order: "M0 0 h5 V3 h1"
// reports ['V', 'h']. The e of 1e5 is a letter too, which is how exponents are refused.
void check_letters(std::string_view d) {
  std::bitset<128> bad;
  for (char c : d) {
    // The letter test has to come first: bitset::set throws for an index of 128 or more, which a
    // non-ASCII byte would give.
    if (is_ascii_letter(c) && !is_command_letter(c)) bad.set(static_cast<unsigned char>(c));
  }
  if (bad.none()) return;
  std::string list = "[";
  for (int c = 0; c < 128; ++c) {
    if (!bad.test(c)) continue;
    if (list.size() > 1) list += ", ";
    list += '\'';
    list += static_cast<char>(c);
    list += '\'';
  }
  list += ']';
  throw ValueError("unsupported path command(s) " + list +
                   ": 절대좌표 M/L/C/Z만 지원 (H/V/S/Q/T/A·상대좌표 m/l/c·지수표기 미지원)");
}

struct Token {
  std::string_view text;  // as written
  bool is_letter = false;
  double value = 0.0;  // a number's
};

// Tokens from left to right: a command letter, or a plain decimal number
// `[+-]?(\d+(\.\d+)?|\.\d+)`; every other character is skipped unchecked.
class Tokens {
 public:
  explicit Tokens(std::string_view d) : d_(d), tokens_(d, {SUPPORTED_PATH_CMDS, geometry::kPlainDecimalNumber}) {
    advance();
  }
  bool done() const { return !current_; }
  const Token& peek() const { return token_; }
  void next() { advance(); }

 private:
  // At the end of the input token_ keeps its old content, so peek() has meaning only while done()
  // is false. The token's text is a view into the caller's string, which must outlive it.
  void advance() {
    const std::optional<geometry::PathToken> t = tokens_.next();
    current_ = t.has_value();
    if (t) token_ = {d_.substr(t->begin, t->end - t->begin), t->command != 0, t->number};
  }

  std::string_view d_;
  geometry::PathTokenizer tokens_;
  Token token_;
  bool current_ = false;
};

}  // namespace

Params::Params(std::initializer_list<double> values) {
  for (double v : values) push_back(v);
}

void Params::push_back(double v) {
  if (size_ == values_.size()) throw ValueError("a path command holds at most 6 numbers");
  values_[size_++] = v;
}

bool operator==(const Params& a, const Params& b) {
  if (a.size_ != b.size_) return false;
  for (std::size_t i = 0; i < a.size_; ++i) {
    if (!(a.values_[i] == b.values_[i])) return false;
  }
  return true;
}

Path parse_path_data(std::string_view d) {
  check_letters(d);
  Tokens tokens(d);
  Path result;
  while (!tokens.done()) {
    const Token head = tokens.peek();
    if (!head.is_letter) {
      throw ValueError("orphan number token '" + std::string(head.text) +
                       "': 명령당 좌표그룹 1개만 지원 (implicit repetition 미지원)");
    }
    const char cmd = head.text[0];
    tokens.next();
    const std::size_t need = required_count(cmd);
    PathCommand command{cmd, {}};
    // Stops at the needed count, at a letter or at the end. In "M 1 2 3 4" the M takes 1 and 2,
    // and the outer loop then meets 3 as an orphan.
    while (command.params.size() < need && !tokens.done() && !tokens.peek().is_letter) {
      const double v = tokens.peek().value;
      // Tested before the outline bound so that a number too large for a double is quoted as it
      // was written.
      if (!std::isfinite(v)) throw ValueError("coordinate out of range: '" + std::string(tokens.peek().text) + "'");
      // Refused here, before any geometry sees the outline.
      if (!geometry::within_outline_bound(v)) throw ValueError(geometry::outline_bound_message(v));
      command.params.push_back(v);
      tokens.next();
    }
    if (command.params.size() < need) {
      throw ValueError(std::string("incomplete params for '") + cmd + "': got " +
                       std::to_string(command.params.size()) + ", need " + std::to_string(need));
    }
    // Tested before the push, so a path of exactly kMaxPathCommands commands is accepted.
    if (result.size() == kMaxPathCommands) {
      throw ValueError("path data too long: more than " + std::to_string(kMaxPathCommands) + " commands");
    }
    result.push_back(command);
  }
  return result;
}

std::string coordinate_text(double v, std::int64_t decimals) {
  const double rounded = round_half_even(v, decimals);
  // No file of ours carries nan or inf: a reader would take them for numbers.
  if (!std::isfinite(rounded)) throw ValueError("coordinate " + format_float(v) + " is not a finite number");
  return format_float(rounded);
}

std::string commands_to_path_string(const Path& commands, std::int64_t decimals) {
  std::string out;
  for (const PathCommand& c : commands) {
    if (!out.empty()) out += ' ';
    out += c.cmd;
    for (double v : c.params) {
      out += ' ';
      out += coordinate_text(v, decimals);
    }
  }
  return out;
}

std::vector<PointRing> commands_to_polygon_rings(const Path& commands, std::int64_t decimals) {
  std::vector<PointRing> rings;
  PointRing current;
  auto rounded = [&](double v) {
    const double r = round_half_even(v, decimals);
    // No file of ours carries nan or inf: a reader would take them for numbers.
    if (!std::isfinite(r)) throw ValueError("coordinate " + format_float(v) + " is not a finite number");
    return r;
  };
  auto add = [&](const Params& p) { current.push_back({rounded(p[0]), rounded(p[1])}); };
  auto end = [&] {
    // Shorter rings are dropped, so a ring's index can differ from its subpath's. The clear()
    // below discards such a ring and also gives the moved-from vector a known empty state.
    if (current.size() >= 3) rings.push_back(std::move(current));
    current.clear();
  };
  for (const PathCommand& c : commands) {
    if (c.cmd == 'M') {
      end();
      // Params does not check an index, and an unused slot reads as 0.0, so a command built by
      // hand with too few numbers would otherwise add a false point.
      if (c.params.size() >= 2) add(c.params);
    } else if (c.cmd == 'L') {
      if (c.params.size() >= 2) add(c.params);
    } else if (c.cmd == 'Z' || c.cmd == 'z') {
      end();
    }
  }
  end();
  return rings;
}

std::string polygon_points_text(const PointRing& ring) {
  std::string text;
  for (const auto& [x, y] : ring) {
    if (!text.empty()) text += ' ';
    text += format_float(x);
    text += ',';
    text += format_float(y);
  }
  return text;
}

std::vector<std::string> commands_to_polygon_points(const Path& commands, std::int64_t decimals) {
  std::vector<std::string> out;
  for (const PointRing& ring : commands_to_polygon_rings(commands, decimals)) out.push_back(polygon_points_text(ring));
  return out;
}

}  // namespace quorvane::simplify_path
