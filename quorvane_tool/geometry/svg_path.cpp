/*
 * Reads path data into absolute drawing commands and builds evaluable segments from them.
 * read_path_data picks a reader: read_svg scans characters with SvgScanner and resolves relative,
 * shorthand and repeated commands, while read_lenient first tokenizes the whole string and then
 * walks the tokens. Both push into a PathSink as they go, so a fault can leave the sink partly
 * fed. parse_svg_path supplies SegmentBuilder as that sink, which groups segments into subpaths
 * and converts arcs to centre form through arc_centre, so that PathSegment::point can evaluate
 * them by angle.
 */
#include "quorvane_tool/geometry/svg_path.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/number_text.hpp"

namespace quorvane::geometry {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_wsp(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Hands the point back so the check can wrap an expression. It is needed after additions too,
// since two finite numbers can overflow to infinity.
Point finite(Point p) {
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) throw ValueError("path coordinate is not finite");
  return p;
}

double finite(double v) {
  if (!std::isfinite(v)) throw ValueError("path coordinate is not finite");
  return v;
}

Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point reflect(Point control, Point about) {
  return {2.0 * about.x - control.x, 2.0 * about.y - control.y};
}

std::string char_text(char c) {
  // The casts matter where char is signed: a byte of 0x80 or more would otherwise be negative and
  // print as a sign-extended value.
  if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f) {
    return std::string("'") + c + "'";
  }
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02x", static_cast<unsigned char>(c));
  return buf;
}

// ---- The full grammar --------------------------------------------------

class SvgScanner {
 public:
  explicit SvgScanner(std::string_view d) : d_(d) {}

  void skip_wsp() {
    while (pos_ < d_.size() && is_wsp(d_[pos_])) ++pos_;
  }
  // Blanks with at most one comma among them; true when a comma was there.
  bool skip_comma_wsp() {
    skip_wsp();
    // Only one comma is taken, so the second one in "1,,2" is left for the next read, which
    // refuses it.
    if (pos_ < d_.size() && d_[pos_] == ',') {
      ++pos_;
      skip_wsp();
      return true;
    }
    return false;
  }
  bool at_end() const { return pos_ >= d_.size(); }
  // Reads without a bounds check, so callers must have ruled out at_end() first.
  char peek() const { return d_[pos_]; }
  void advance() { ++pos_; }
  std::size_t offset() const { return pos_; }
  // Judges by one character only. A lone sign or point therefore counts as a start, and number()
  // then reports the error instead of the argument list ending quietly.
  bool number_starts() const {
    if (at_end()) return false;
    const char c = d_[pos_];
    return is_digit(c) || c == '.' || c == '+' || c == '-';
  }

  [[noreturn]] void fail(const std::string& what) const {
    std::string found = at_end() ? "end of data" : char_text(d_[pos_]);
    throw ValueError("invalid path data at offset " + std::to_string(pos_) + ": expected " + what +
                     ", found " + found);
  }

  // sign? (digits ("." digits?)? | "." digits) (("e" | "E") sign? digits)?
  double number() {
    const std::size_t len = path_number_length(d_, pos_, kSvgPathNumber);
    // pos_ has not moved yet, so the message gives the offset where the number should begin.
    if (len == 0) fail("a number");
    const std::size_t begin = pos_;
    pos_ += len;
    return number_token_value(d_.substr(begin, len));
  }

  bool flag() {
    // Takes exactly one character, which is what lets flags run together: in "1110" two calls read
    // 1 and 1, and the number after them is 10.
    if (!at_end() && (d_[pos_] == '0' || d_[pos_] == '1')) return d_[pos_++] == '1';
    fail("an arc flag (0 or 1)");
  }

 private:
  std::string_view d_;
  std::size_t pos_ = 0;
};

void read_svg(std::string_view d, PathSink& sink) {
  SvgScanner in(d);
  Point curr, start;
  // The control point that S and T reflect, when the previous segment had one.
  char prev = 0;
  // Meaningful only while prev is 'C' or 'Q'. S reflects it only after a cubic and T only after a
  // quadratic; otherwise the current point serves as the control point.
  Point prev_control;

  in.skip_wsp();
  if (in.at_end()) return;
  if (in.peek() != 'M' && in.peek() != 'm') in.fail("a move command");

  while (true) {
    in.skip_wsp();
    if (in.at_end()) return;
    const char cmd = in.peek();
    if (!is_svg_path_command(cmd)) in.fail("a path command");
    in.advance();
    in.skip_wsp();
    // cmd is known to be a command letter by now, and ASCII puts the lower-case letters after the
    // upper-case ones.
    const bool rel = cmd >= 'a';
    const char up = static_cast<char>(rel ? cmd - 'a' + 'A' : cmd);
    // Z takes no arguments, so the loop goes straight back to expecting a command and a number
    // after Z is an error.
    if (up == 'Z') {
      sink.close_path();
      curr = start;
      prev = 'Z';
      continue;
    }
    bool first_group = true;
    while (true) {
      // The first group is read unconditionally, so a command without arguments fails. Later
      // groups are optional and end at the first thing that is not a number, except that a comma
      // promises another one.
      if (!first_group) {
        const bool comma = in.skip_comma_wsp();
        if (!in.number_starts()) {
          if (comma) in.fail("a number after the comma");
          break;
        }
      }
      // Taken afresh for each group, so relative repeats accumulate: "m1 1 2 2 3 3" visits (1,1),
      // (3,3) and (6,6). Within one group the points of a curve share the same origin.
      const Point origin = rel ? curr : Point{};
      auto coord = [&] { return finite(in.number()); };
      auto pair = [&] {
        const double x = coord();
        in.skip_comma_wsp();
        const double y = coord();
        return finite(Point{x, y} + origin);
      };
      auto sep = [&] { in.skip_comma_wsp(); };
      switch (up) {
        case 'M': {
          const Point p = pair();
          if (first_group) {
            sink.move_to(p);
            start = p;
          } else {
            sink.line_to(p);  // further pairs of a move are lines
          }
          curr = p;
          prev = 'L';
          break;
        }
        case 'L': {
          const Point p = pair();
          sink.line_to(p);
          curr = p;
          prev = 'L';
          break;
        }
        case 'H': {
          const Point p = finite(Point{coord() + origin.x, curr.y});
          sink.line_to(p);
          curr = p;
          prev = 'L';
          break;
        }
        case 'V': {
          const Point p = finite(Point{curr.x, coord() + origin.y});
          sink.line_to(p);
          curr = p;
          prev = 'L';
          break;
        }
        case 'C': {
          const Point c1 = pair();
          sep();
          const Point c2 = pair();
          sep();
          const Point p = pair();
          sink.cubic_to(c1, c2, p);
          prev_control = c2;
          curr = p;
          prev = 'C';
          break;
        }
        case 'S': {
          const Point c1 = prev == 'C' ? reflect(prev_control, curr) : curr;
          const Point c2 = pair();
          sep();
          const Point p = pair();
          sink.cubic_to(finite(c1), c2, p);
          prev_control = c2;
          curr = p;
          prev = 'C';
          break;
        }
        case 'Q': {
          const Point c = pair();
          sep();
          const Point p = pair();
          sink.quad_to(c, p);
          prev_control = c;
          curr = p;
          prev = 'Q';
          break;
        }
        case 'T': {
          const Point c = finite(prev == 'Q' ? reflect(prev_control, curr) : curr);
          const Point p = pair();
          sink.quad_to(c, p);
          // The reflected point is stored as if it had been written, so a chain of T keeps
          // alternating. After "M0 0 Q1 1 2 0 T4 0 T6 0" the two implied controls are (3,-1) and
          // (5,1).
          prev_control = c;
          curr = p;
          prev = 'Q';
          break;
        }
        default: {  // 'A'
          // Radii and rotation go through coord, not pair, because a relative command offsets only
          // the end point.
          const double rx = coord();
          sep();
          const double ry = coord();
          sep();
          const double rotation = coord();
          sep();
          const bool large = in.flag();
          sep();
          const bool sweep = in.flag();
          sep();
          const Point p = pair();
          sink.arc_to(rx, ry, rotation, large, sweep, p);
          curr = p;
          prev = 'A';
          break;
        }
      }
      first_group = false;
    }
  }
}

// ---- The lenient syntax ------------------------------------------------

class TokenReader {
 public:
  explicit TokenReader(const std::vector<PathToken>& toks) : toks_(toks) {}

  bool at_end() const { return i_ >= toks_.size(); }
  bool number_follows() const { return i_ < toks_.size() && toks_[i_].command == 0; }
  const PathToken& next() { return toks_[i_++]; }
  void back() { --i_; }

  // Reads exactly `n` numbers into `out`. Every token in reach is converted
  // first, so a command letter among them fails before a short count does.
  void read(std::size_t n, double* out) {
    // The window is cut at the end of the tokens. "C1 2 3" thus reports 3 of 6 values, while "C1 2
    // 3 L" fails on the letter.
    const std::size_t end = std::min(i_ + n, toks_.size());
    const std::size_t got = end - i_;
    for (std::size_t k = 0; k < got; ++k) {
      const PathToken& t = toks_[i_ + k];
      if (t.command != 0) {
        throw ValueError(std::string("could not convert string to float: '") + t.command + "'");
      }
      out[k] = t.number;
    }
    i_ += n;
    if (got < n) {
      throw ValueError("not enough values to unpack (expected " + std::to_string(n) + ", got " +
                       std::to_string(got) + ")");
    }
  }

 private:
  const std::vector<PathToken>& toks_;
  std::size_t i_ = 0;
};

void read_lenient(std::string_view d, PathSink& sink) {
  // Tokenizing everything first means a refused letter throws before the sink has received any
  // command.
  const std::vector<PathToken> toks = tokenize_lenient_path(d);
  TokenReader in(toks);
  char cmd = 0;
  Point curr;
  std::optional<Point> start;
  while (!in.at_end()) {
    const PathToken& t = in.next();
    if (t.command != 0) {
      cmd = t.command;
    } else {
      // The M, L and C cases consume numbers up to the next letter, so a number arrives here only
      // at the start of the data or after a close.
      in.back();
      if (cmd == 'Z' || cmd == 'z') {
        // No command takes these numbers; reading on would never advance.
        throw ValueError("numbers after close-path without a command");
      }
    }
    if (cmd == 0) return;  // data begins with a number
    const bool rel = cmd >= 'a';
    auto at = [&](double x, double y) { return finite(rel ? Point{x + curr.x, y + curr.y} : Point{x, y}); };
    double v[6];
    switch (cmd) {
      case 'M': case 'm':
        // Read outside the loop, so an M needs at least one pair, whereas an L or C without
        // numbers draws nothing.
        in.read(2, v);
        curr = at(v[0], v[1]);
        start = curr;
        sink.move_to(curr);
        [[fallthrough]];  // further pairs of a move are lines
      case 'L': case 'l':
        while (in.number_follows()) {
          in.read(2, v);
          curr = at(v[0], v[1]);
          sink.line_to(curr);
        }
        break;
      case 'C': case 'c':
        while (in.number_follows()) {
          in.read(6, v);
          // The sink checks these itself (the flattener after its tolerance).
          const Point off = rel ? curr : Point{};
          const Point c1{v[0] + off.x, v[1] + off.y};
          const Point c2{v[2] + off.x, v[3] + off.y};
          const Point p{v[4] + off.x, v[5] + off.y};
          sink.cubic_to(c1, c2, p);
          curr = p;
        }
        break;
      default:  // Z, z
        sink.close_path();
        curr = start.value_or(Point{});
        break;
    }
  }
}

// ---- Segments ----------------------------------------------------------

PathSegment line_segment(Point a, Point b) {
  PathSegment s;
  s.kind = SegmentKind::line;
  s.pts[0] = a;
  s.pts[1] = b;
  return s;
}

// Tracks the current point and subpath start itself, because the sink calls carry only new points.
// Each move opens a subpath even if nothing is drawn in it. After a close, start_ is kept, so "M1
// 1 L2 1 Z L3 3" begins its second subpath at (1,1).
class SegmentBuilder : public PathSink {
 public:
  SvgPath path;

  void move_to(Point p) override {
    path.subpaths.emplace_back();
    curr_ = start_ = p;
    open_ = true;
  }
  void line_to(Point p) override {
    add(line_segment(curr_, p));
    curr_ = p;
  }
  void quad_to(Point c, Point p) override {
    PathSegment s;
    s.kind = SegmentKind::quadratic;
    s.pts[0] = curr_;
    s.pts[1] = c;
    s.pts[2] = p;
    add(s);
    curr_ = p;
  }
  void cubic_to(Point c1, Point c2, Point p) override {
    PathSegment s;
    s.kind = SegmentKind::cubic;
    s.pts[0] = curr_;
    s.pts[1] = c1;
    s.pts[2] = c2;
    s.pts[3] = p;
    add(s);
    curr_ = p;
  }
  void arc_to(double rx, double ry, double rotation, bool large_arc, bool sweep, Point p) override {
    if (p == curr_) {
      // Equal end points draw nothing, as if the arc were left out.
      ensure_subpath();
      return;
    }
    // arc_centre divides by both radii, so a zero one must not reach it.
    if (rx == 0.0 || ry == 0.0) {
      line_to(p);
      return;
    }
    PathSegment s;
    s.kind = SegmentKind::arc;
    s.pts[0] = curr_;
    s.pts[1] = p;
    s.arc = arc_centre(curr_, p, rx, ry, rotation, large_arc, sweep);
    add(s);
    curr_ = p;
  }
  void close_path() override {
    ensure_subpath();
    // Compared exactly: any difference from the start, however small, adds a closing line.
    if (curr_ != start_) add(line_segment(curr_, start_));
    path.subpaths.back().closed = true;
    curr_ = start_;
    open_ = false;
  }

 private:
  // A drawing command right after a close starts a new subpath at the same point.
  void ensure_subpath() {
    if (!open_) {
      path.subpaths.emplace_back();
      open_ = true;
    }
  }
  void add(const PathSegment& s) {
    ensure_subpath();
    path.subpaths.back().segments.push_back(s);
  }

  Point curr_, start_;
  bool open_ = false;
};

// The signed angle from u to v, in (-pi, pi].
double angle_between(double ux, double uy, double vx, double vy) {
  // atan2 of cross and dot product, so the vectors need not be unit length. From (1,0) to (0,1)
  // the cross is 1 and the dot 0, giving pi/2.
  return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
}

}  // namespace

void read_path_data(std::string_view d, PathSyntax syntax, PathSink& sink) {
  if (syntax == PathSyntax::svg) {
    read_svg(d, sink);
  } else {
    read_lenient(d, sink);
  }
}

std::size_t path_number_length(std::string_view d, std::size_t pos, PathNumberForm form) {
  return number_length(d, pos, form);
}

bool is_svg_path_command(char c) {
  switch (c) {
    case 'M': case 'm': case 'Z': case 'z': case 'L': case 'l': case 'H': case 'h':
    case 'V': case 'v': case 'C': case 'c': case 'S': case 's': case 'Q': case 'q':
    case 'T': case 't': case 'A': case 'a':
      return true;
    default:
      return false;
  }
}

std::optional<PathToken> PathTokenizer::next() { return scan(true); }

std::optional<PathToken> PathTokenizer::next_command() { return scan(false); }

std::optional<PathToken> PathTokenizer::scan(bool numbers) {
  while (pos_ < d_.size()) {
    const char c = d_[pos_];
    if (rules_.commands.find(c) != std::string_view::npos) {
      ++pos_;
      return PathToken{c, 0.0, pos_ - 1, pos_};
    }
    if (rules_.refuse_other_svg_commands && is_svg_path_command(c)) {
      throw ValueError(std::string("unsupported path command '") + c + "'");
    }
    if (const std::size_t len = path_number_length(d_, pos_, rules_.number)) {
      const std::size_t begin = pos_;
      pos_ += len;
      // Even when the value is not wanted, the scan has already jumped over the whole number, so
      // no character inside it is looked at as a command.
      if (numbers) return PathToken{0, number_token_value(d_.substr(begin, len)), begin, pos_};
      continue;
    }
    ++pos_;  // separator or stray character
  }
  return std::nullopt;
}

std::vector<PathToken> tokenize_lenient_path(std::string_view d) {
  std::vector<PathToken> toks;
  PathTokenizer tokens(d, kLenientPathTokens);
  while (std::optional<PathToken> t = tokens.next()) toks.push_back(*t);
  return toks;
}

// Works in a frame centred on the chord's middle and turned by the rotation, where the two end
// points are opposites of each other. The centre is found there, turned back to user space, and
// the angles are measured from it.
ArcCentre arc_centre(Point from, Point to, double rx, double ry, double x_axis_rotation,
                     bool large_arc, bool sweep) {
  ArcCentre a;
  rx = std::fabs(rx);
  ry = std::fabs(ry);
  // Whole turns are removed while still in degrees, so 390 becomes 30 before the conversion to
  // radians.
  const double phi = std::fmod(x_axis_rotation, 360.0) * std::numbers::pi / 180.0;
  const double cos_phi = std::cos(phi);
  const double sin_phi = std::sin(phi);
  // Step 1: the start point in the ellipse's own axes, about the chord's middle.
  const double dx2 = (from.x - to.x) / 2.0;
  const double dy2 = (from.y - to.y) / 2.0;
  const double x1p = cos_phi * dx2 + sin_phi * dy2;
  const double y1p = -sin_phi * dx2 + cos_phi * dy2;
  // Radii too small to span the chord grow until they just do.
  const double lambda = (x1p * x1p) / (rx * rx) + (y1p * y1p) / (ry * ry);
  // From (0,0) to (10,0) with both radii 2, x1p is -5 and lambda 25 / 4 = 6.25. Both radii grow by
  // 2.5 to 5, and the centre falls on the chord's middle.
  if (lambda > 1.0) {
    const double s = std::sqrt(lambda);
    rx *= s;
    ry *= s;
  }
  // Step 2: the centre in the ellipse's axes.
  const double rx2 = rx * rx, ry2 = ry * ry;
  const double num = rx2 * ry2 - rx2 * y1p * y1p - ry2 * x1p * x1p;
  const double den = rx2 * y1p * y1p + ry2 * x1p * x1p;
  // Once the radii have been grown, num should be zero but rounding can leave it slightly
  // negative, and the square root would then be NaN.
  double coef = den > 0.0 ? std::sqrt(std::max(0.0, num / den)) : 0.0;
  // Two centres fit, one on each side of the chord; the sign chooses the one that matches both
  // flags.
  if (large_arc == sweep) coef = -coef;
  const double cxp = coef * (rx * y1p / ry);
  const double cyp = coef * -(ry * x1p / rx);
  // Step 3: back to user space.
  a.centre = {cos_phi * cxp - sin_phi * cyp + (from.x + to.x) / 2.0,
              sin_phi * cxp + cos_phi * cyp + (from.y + to.y) / 2.0};
  // Step 4: start angle and sweep.
  const double ux = (x1p - cxp) / rx, uy = (y1p - cyp) / ry;
  const double vx = (-x1p - cxp) / rx, vy = (-y1p - cyp) / ry;
  a.theta1 = angle_between(1.0, 0.0, ux, uy);
  double dtheta = angle_between(ux, uy, vx, vy);
  // The angle found above is the short way round. If its sign disagrees with the sweep flag, a
  // full turn is added or taken off: pi/2 without sweep becomes -3pi/2.
  if (!sweep && dtheta > 0.0) dtheta -= 2.0 * std::numbers::pi;
  if (sweep && dtheta < 0.0) dtheta += 2.0 * std::numbers::pi;
  a.dtheta = dtheta;
  a.rx = rx;
  a.ry = ry;
  a.phi = phi;
  return a;
}

Point PathSegment::end() const {
  switch (kind) {
    case SegmentKind::line: case SegmentKind::arc: return pts[1];
    case SegmentKind::quadratic: return pts[2];
    default: return pts[3];
  }
}

Point PathSegment::point(double t) const {
  // Returning the stored ends avoids rounding, above all for arcs, whose ends would otherwise be
  // recomputed through sine and cosine. Adjacent segments therefore meet exactly.
  if (t == 0.0) return pts[0];
  if (t == 1.0) return end();
  const double u = 1.0 - t;
  switch (kind) {
    case SegmentKind::line:
      return {pts[0].x + t * (pts[1].x - pts[0].x), pts[0].y + t * (pts[1].y - pts[0].y)};
    case SegmentKind::quadratic: {
      const double a = u * u, b = 2.0 * u * t, c = t * t;
      return {a * pts[0].x + b * pts[1].x + c * pts[2].x, a * pts[0].y + b * pts[1].y + c * pts[2].y};
    }
    case SegmentKind::cubic: {
      // The cubic Bernstein weights, which sum to 1; at t = 0.5 they are 0.125, 0.375, 0.375 and
      // 0.125.
      const double a = u * u * u, b = 3.0 * u * u * t, c = 3.0 * u * t * t, e = t * t * t;
      return {a * pts[0].x + b * pts[1].x + c * pts[2].x + e * pts[3].x,
              a * pts[0].y + b * pts[1].y + c * pts[2].y + e * pts[3].y};
    }
    default: {
      // t moves evenly in the ellipse's angle, which is not even in arc length unless the radii
      // are equal.
      const double theta = arc.theta1 + t * arc.dtheta;
      const double ex = arc.rx * std::cos(theta), ey = arc.ry * std::sin(theta);
      const double cp = std::cos(arc.phi), sp = std::sin(arc.phi);
      return {cp * ex - sp * ey + arc.centre.x, sp * ex + cp * ey + arc.centre.y};
    }
  }
}

std::size_t SvgPath::segment_count() const {
  std::size_t n = 0;
  for (const Subpath& s : subpaths) n += s.segments.size();
  return n;
}

std::optional<PathSegment> SvgPath::last_segment() const {
  // Searches backwards past subpaths without segments, so "M0 0 L1 1 M5 5" still gives the line to
  // (1,1).
  for (auto it = subpaths.rbegin(); it != subpaths.rend(); ++it) {
    if (!it->segments.empty()) return it->segments.back();
  }
  return std::nullopt;
}

SvgPath parse_svg_path(std::string_view d) {
  SegmentBuilder builder;
  read_path_data(d, PathSyntax::svg, builder);
  // A member of a local is not moved implicitly on return, so without std::move the whole path
  // would be copied.
  return std::move(builder.path);
}

}  // namespace quorvane::geometry
