#pragma once
// The strict path grammar of the simplifier and its two writers.
//
// Only absolute M, L, C and Z/z are accepted, one coordinate group per
// letter, plain decimal numbers. Anything else (relative or other commands,
// exponents, implicit repetition) refuses the whole path: a command silently
// skipped would leave a polygon with part of its outline missing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::simplify_path {

// The coordinates of one command: at most six, held in place.
class Params {
 public:
  Params() = default;
  Params(std::initializer_list<double> values);
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  double operator[](std::size_t i) const { return values_[i]; }
  void push_back(double v);
  const double* begin() const { return values_.data(); }
  const double* end() const { return values_.data() + size_; }
  friend bool operator==(const Params& a, const Params& b);

 private:
  std::array<double, 6> values_{};
  std::uint8_t size_ = 0;
};

// One step of a parsed path. `cmd` keeps its case ("z" stays "z").
struct PathCommand {
  char cmd = 'M';
  Params params;
  friend bool operator==(const PathCommand&, const PathCommand&) = default;
};

using Path = std::vector<PathCommand>;

// The accepted letters.
inline constexpr std::string_view SUPPORTED_PATH_CMDS = "MLCZz";

// Paths longer than this are refused (a hostile file must not exhaust memory).
inline constexpr std::size_t kMaxPathCommands = 100'000;

// Parses `d`. ValueError with one of the grammar's messages ("unsupported
// path command(s) [...]...", "orphan number token '...'...", "incomplete
// params for 'C': got 4, need 6"), or for a coordinate beyond the double
// range or a path of more than kMaxPathCommands commands. Separators only
// (or nothing) give an empty path.
Path parse_path_data(std::string_view d);

// A coordinate rounded half-even to `decimals` digits, in shortest text:
// 10.0, 30.123, -0.0, 1e-05, 1e+16.
std::string coordinate_text(double v, std::int64_t decimals = 3);

// "M 10.0 20.0 L 30.123 40.0 Z": letters as stored, numbers by coordinate_text.
std::string commands_to_path_string(const Path& commands, std::int64_t decimals = 3);

// One "x,y x,y ..." text per subpath of at least 3 points, in order. M starts
// a subpath, L adds a point, Z/z ends one; other letters add nothing. An
// unclosed last subpath counts.
std::vector<std::string> commands_to_polygon_points(const Path& commands, std::int64_t decimals = 3);

// The same subpaths as points, each coordinate rounded as coordinate_text
// rounds it (so the values the texts read back as), and the text of one.
using PointRing = std::vector<std::array<double, 2>>;
std::vector<PointRing> commands_to_polygon_rings(const Path& commands, std::int64_t decimals = 3);
std::string polygon_points_text(const PointRing& ring);

}  // namespace quorvane::simplify_path
