/*
 * Reads SVG transform text into one affine matrix, then judges or measures such matrices. A shared
 * pattern finds one item at a time, item_matrix turns it into a matrix, and the parser folds the
 * results; rotate_angles walks the same items but keeps just the angles. The later functions take
 * a finished matrix, and turn_fault tells whether the angle from turn_degrees describes its linear
 * part fully.
 */
#include "quorvane_tool/geometry/svg_transform.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/regex.hpp"

namespace quorvane::geometry {

namespace {

const Regex& item_pattern() {
  static const Regex re(R"((matrix|translate|scale|rotate|skewX|skewY)\s*\(([^)]*)\))");
  return re;
}

double radians(double deg) { return deg * M_PI / 180.0; }

Affine item_matrix(std::string_view kind, std::string_view args) {
  const std::vector<double> n = scan_numbers(args);
  // Called branch by branch, because matrix and the skews accept an empty list while the other
  // kinds would read n[0] out of range.
  auto need_one = [&] {
    if (n.empty()) throw ValueError(std::string(kind) + "() needs a number");
  };
  if (kind == "matrix") {
    if (n.size() < 6) return kIdentity;
    return {n[0], n[1], n[2], n[3], n[4], n[5]};
  }
  if (kind == "translate") {
    need_one();
    return translate(n[0], n.size() > 1 ? n[1] : 0.0);
  }
  if (kind == "scale") {
    need_one();
    // A lone number scales both axes: scale(2) gives sy = 2, scale(2 3) gives sy = 3.
    const double sy = n.size() > 1 ? n[1] : n[0];
    return {n[0], 0.0, 0.0, sy, 0.0, 0.0};
  }
  if (kind == "rotate") {
    need_one();
    const double r = radians(n[0]);
    const double cs = std::cos(r);
    const double sn = std::sin(r);
    const Affine rot{cs, sn, -sn, cs, 0.0, 0.0};
    // A centre needs both coordinates: rotate(90 10) turns about the origin, while rotate(90 10 0)
    // leaves (10, 0) in place.
    if (n.size() < 3) return rot;
    // Move the centre to the origin, turn, move it back.
    return translate(-n[1], -n[2]).then(rot.then(translate(n[1], n[2])));
  }
  const double th = n.empty() ? 0.0 : radians(n[0]);
  if (kind == "skewX") return {1.0, 0.0, std::tan(th), 1.0, 0.0, 0.0};
  return {1.0, std::tan(th), 0.0, 1.0, 0.0, 0.0};  // skewY
}

}  // namespace

std::vector<double> rotate_angles(std::string_view t) {
  std::vector<double> out;
  std::size_t pos = 0;
  while (auto item = item_pattern().search(t, pos)) {
    if (item->groups[1] == "rotate") {
      const std::vector<double> n = scan_numbers(item->groups[2]);
      // An empty rotate() is skipped here, where item_matrix throws.
      if (!n.empty()) out.push_back(n[0]);
    }
    pos = static_cast<std::size_t>(item->groups[0].data() - t.data()) + item->groups[0].size();
  }
  return out;
}

Affine parse_transform_to_matrix(std::string_view t) {
  Affine m = kIdentity;
  std::size_t pos = 0;
  while (auto item = item_pattern().search(t, pos)) {
    // For translate(10 0) rotate(90), the point (1, 0) first turns to (0, 1) and then moves to
    // (10, 1).
    m = item_matrix(item->groups[1], item->groups[2]).then(m);
    // The match is a view into t, so its address gives the offset at which the next search
    // resumes.
    pos = static_cast<std::size_t>(item->groups[0].data() - t.data()) + item->groups[0].size();
  }
  return m;
}

namespace {

// A figure of a message: six decimals at most, no "-0".
std::string figure(double v) {
  std::string out = format_trimmed6(v);
  return out == "-0" ? "0" : out;
}

}  // namespace

std::optional<std::string> turn_fault(const Affine& m) {
  const double sx = std::hypot(m.a, m.b), sy = std::hypot(m.c, m.d);
  const double det = m.a * m.d - m.b * m.c;
  const bool unit = std::abs(sx - 1) <= kTurnTol && std::abs(sy - 1) <= kTurnTol;
  const bool square = std::abs(m.a * m.c + m.b * m.d) <= kTurnTol;
  // The sign of the determinant is needed as well: scale(-1 1) has unit columns at right angles,
  // yet it mirrors.
  if (unit && square && det > 0) return std::nullopt;
  const std::string matrix = "matrix(" + figure(m.a) + " " + figure(m.b) + " " +
                             figure(m.c) + " " + figure(m.d) + " " +
                             figure(m.e) + " " + figure(m.f) + ")";
  if (det < 0) return "a mirror (" + matrix + ", determinant " + figure(det) + ")";
  if (!square) {
    // A dot product beyond the tolerance rules out zero lengths here, and the clamp keeps rounding
    // from pushing the cosine outside the domain of acos. skewX(45) gives 45 degrees.
    const double between = std::acos(std::clamp((m.a * m.c + m.b * m.d) / (sx * sy), -1.0, 1.0));
    return "a skew (" + matrix + ", axes " + figure(between * 180.0 / M_PI) + " degrees apart)";
  }
  return "a scale (" + matrix + ", x " + figure(sx) + ", y " + figure(sy) + ")";
}

double turn_degrees(const Affine& m) {
  const double deg = std::atan2(m.b, m.a) * 180.0 / M_PI;
  const double cleared = std::round(deg * 1e9) / 1e9;
  // Rounding a tiny negative angle gives -0.0, which compares equal to 0.0 and is returned as
  // plain 0.
  return cleared == 0.0 ? 0.0 : cleared;
}

XyRot matrix_to_xyrot(const Affine& m) { return {m.e, m.f, std::atan2(m.b, m.a) * 180.0 / M_PI}; }

Box bbox_of_polygon_points_with_transform(const std::vector<Point>& points, const Affine& m) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // The inverted infinities let the first point set all four sides, and minx stays infinite when
  // there are no points.
  double minx = inf, miny = inf, maxx = -inf, maxy = -inf;
  for (const Point& p : points) {
    const Point g = apply(m, p);
    if (g.x < minx) minx = g.x;
    if (g.y < miny) miny = g.y;
    if (g.x > maxx) maxx = g.x;
    if (g.y > maxy) maxy = g.y;
  }
  if (minx == inf) return {};
  return {minx, miny, maxx, maxy};
}

std::vector<Point> parse_points_attr(std::string_view s) {
  const std::vector<double> n = scan_numbers(s);
  std::vector<Point> out;
  out.reserve(n.size() / 2);
  // Testing i + 1 against the size also covers an empty list, where size - 1 would wrap around.
  for (std::size_t i = 0; i + 1 < n.size(); i += 2) out.push_back({n[i], n[i + 1]});
  return out;
}

}  // namespace quorvane::geometry
