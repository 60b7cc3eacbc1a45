#pragma once
// SVG path data: one reader of the `d` attribute and the segments it draws.
//
// `read_path_data` turns path data into absolute drawing commands for a
// `PathSink`, in one of two syntaxes:
//   - `PathSyntax::svg`: the full SVG path grammar (all twenty command
//     letters, implicit repeats, arc flags without separators as in
//     "a5 5 0 1110 10"). Anything outside the grammar is a ValueError whose
//     message names the offset. Relative commands, H/V, the reflected
//     control points of S/T and the current point after Z are resolved here.
//   - `PathSyntax::lenient_mlcz`: the loose reading that the curve flattener
//     has always done: only M L C Z (either case), any other character
//     separates, data that begins with a number draws nothing, and the other
//     SVG letters fail the whole path up front.
// Coordinates that are not finite (after relative offsets are added) fail
// ("path coordinate is not finite"), except that the lenient syntax hands the
// points of a cubic on unchecked: its one reader checks them itself.
//
// `parse_svg_path` builds the segments of the full grammar, subpath by
// subpath, and `PathSegment::point` evaluates them; elliptical arcs use the
// endpoint-to-centre conversion of the SVG implementation notes.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/geometry/point.hpp"

namespace quorvane::geometry {

// Receives the commands of path data, every point absolute.
class PathSink {
 public:
  virtual ~PathSink() = default;
  virtual void move_to(Point p) = 0;
  virtual void line_to(Point p) = 0;
  virtual void quad_to(Point c, Point p) = 0;
  virtual void cubic_to(Point c1, Point c2, Point p) = 0;
  // Radii as written (sign included); the rotation in degrees.
  virtual void arc_to(double rx, double ry, double x_axis_rotation, bool large_arc, bool sweep,
                      Point p) = 0;
  // Back to the subpath's start; the sink draws the closing line if it wants one.
  virtual void close_path() = 0;
};

enum class PathSyntax { svg, lenient_mlcz };

// Reads `d` into `sink`. Throws ValueError on data the syntax refuses; the
// sink may have received the commands before the fault.
void read_path_data(std::string_view d, PathSyntax syntax, PathSink& sink);

// ---- Path data tokens: the one scanner of every reader of path data ----
//
// Each reader keeps its own acceptance rules through PathTokenRules; the
// numbers, the command letters and the token boundaries are read here.

// The number forms of the readers. Every form takes
// sign? (digits ("." digits)? | "." digits); "10-5" is 10 and -5, ".5.5" is
// .5 and .5.
using PathNumberForm = NumberForm;
inline constexpr PathNumberForm kSvgPathNumber{true, true};      // the full SVG grammar
inline constexpr PathNumberForm kCorePathNumber{true, false};    // the core's number tokens
inline constexpr PathNumberForm kPlainDecimalNumber{false, false};  // no exponent

// Length of the number of `form` that starts exactly at `pos`; 0 when none does.
std::size_t path_number_length(std::string_view d, std::size_t pos, PathNumberForm form);

// Whether `c` is one of the twenty SVG path command letters (either case).
bool is_svg_path_command(char c);

// One token: a command letter or a number, with where it stands in the data.
struct PathToken {
  char command = 0;     // 0 for a number
  double number = 0.0;  // the value of a number token (number_token_value of its text)
  std::size_t begin = 0;  // offset of its first character
  std::size_t end = 0;    // offset one past its last character
};

struct PathTokenRules {
  std::string_view commands;  // the letters that are command tokens
  PathNumberForm number;
  // An SVG command letter outside `commands` is a ValueError
  // ("unsupported path command 'H'"); when false it separates like any
  // other character.
  bool refuse_other_svg_commands = false;
};

// Tokens from left to right, one at a time: a letter of `commands`, or a
// number of `number`'s form; every other character separates.
class PathTokenizer {
 public:
  PathTokenizer(std::string_view d, const PathTokenRules& rules) : d_(d), rules_(rules) {}
  // The next token, none at the end of the data. Throws ValueError for a
  // refused letter.
  std::optional<PathToken> next();
  // The next command token; the numbers before it are passed over by their
  // extent, their values never read.
  std::optional<PathToken> next_command();

 private:
  std::optional<PathToken> scan(bool numbers);

  std::string_view d_;
  PathTokenRules rules_;
  std::size_t pos_ = 0;
};

// The tokens of the lenient syntax, in one pass: M L C Z (either case),
// numbers as the core's number tokens; blanks, commas and other characters
// separate. H V S Q T A (either case) are a ValueError ("unsupported path
// command 'H'").
inline constexpr PathTokenRules kLenientPathTokens{"MmLlCcZz", kCorePathNumber, true};
std::vector<PathToken> tokenize_lenient_path(std::string_view d);

enum class SegmentKind { line, quadratic, cubic, arc };

// An elliptical arc in centre form: the point at angle θ is
// centre + R(phi) · (rx cos θ, ry sin θ), θ running from theta1 by dtheta.
struct ArcCentre {
  Point centre;
  double rx = 0.0;      // radii after the out-of-range correction
  double ry = 0.0;
  double phi = 0.0;     // x-axis rotation, radians
  double theta1 = 0.0;  // start angle, radians
  double dtheta = 0.0;  // sweep, radians, signed
};

// The endpoint-to-centre conversion of an arc from `from` to `to`. Radii are
// taken without sign and scaled up when they cannot span the chord. Only for
// proper arcs: distinct end points and both radii non-zero.
ArcCentre arc_centre(Point from, Point to, double rx, double ry, double x_axis_rotation,
                     bool large_arc, bool sweep);

// One drawn segment. `pts` holds start, control points and end: two for a
// line, three for a quadratic, four for a cubic, start and end for an arc.
struct PathSegment {
  SegmentKind kind = SegmentKind::line;
  Point pts[4];
  ArcCentre arc;  // arcs only

  Point start() const { return pts[0]; }
  Point end() const;
  // The standard parametric form at t in [0, 1]; t = 0 gives the start and
  // t = 1 the end exactly.
  Point point(double t) const;
};

// The segments of one subpath, in order. A move adds none; a close adds a
// line back to the start only when the current point is elsewhere; an arc
// between equal points adds none and one with a zero radius is a line.
struct Subpath {
  std::vector<PathSegment> segments;
  bool closed = false;
};

struct SvgPath {
  std::vector<Subpath> subpaths;  // one per move, and one after a close that a drawing command follows

  std::size_t segment_count() const;
  bool has_segments() const { return segment_count() > 0; }
  // The last segment of the whole path; nullopt without segments.
  std::optional<PathSegment> last_segment() const;
};

// The segments of path data in the full SVG grammar. Throws ValueError.
SvgPath parse_svg_path(std::string_view d);

}  // namespace quorvane::geometry
