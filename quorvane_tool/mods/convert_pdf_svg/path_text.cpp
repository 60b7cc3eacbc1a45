#include "quorvane_tool/mods/convert_pdf_svg/path_text.hpp"

#include <cmath>
#include <limits>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/geometry/svg_path.hpp"

namespace quorvane::convert_pdf_svg {

namespace {

// Every ASCII letter a token of its own, numbers as the core's number tokens.
constexpr geometry::PathTokenRules kLetterTokens{
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", geometry::kCorePathNumber};

// One token of the area flattening: a command letter, or a number when `cmd` is 0.
struct AreaToken {
  char cmd = 0;
  double value = 0.0;
};

// The area tokens of a path, read one at a time (none are held, so a long
// path costs no memory here).
class AreaTokens {
 public:
  explicit AreaTokens(std::string_view d) : tokens_(d, {"MLCZ", geometry::kCorePathNumber}) { advance(); }
  bool done() const { return !has_; }
  const AreaToken& peek() const { return tok_; }
  AreaToken take() {
    AreaToken t = tok_;
    advance();
    return t;
  }

 private:
  void advance() {
    const std::optional<geometry::PathToken> t = tokens_.next();
    has_ = t.has_value();
    if (t) tok_ = {t->command, t->number};
  }

  geometry::PathTokenizer tokens_;
  AreaToken tok_;
  bool has_ = false;
};

// Walks the polygons of a path as the area flattening defines them, handing
// each point to `sink` as it comes: sink.point(p) appends to the current
// polygon (the first point starts it) and sink.end() ends a non-empty one.
template <class Sink>
void walk_area_polygons(std::string_view d, int steps_per_curve, Sink& sink) {
  AreaTokens tokens(d);
  bool polygon_open = false;       // the current polygon holds a point
  geometry::Point last{};                // its last point
  std::optional<geometry::Point> point;  // current point
  std::optional<geometry::Point> start;  // start of the current subpath
  char command = 0;

  auto add = [&](geometry::Point p) {
    sink.point(p);
    last = p;
    polygon_open = true;
  };
  auto finish = [&] {
    if (polygon_open) {
      if (start && !(last == *start)) sink.point(*start);
      sink.end();
      polygon_open = false;
    }
  };
  auto close_current = [&] {
    finish();
    start.reset();
  };
  auto number = [&] {
    if (tokens.done()) {
      throw ValueError(std::string("path data ends inside the ") + command + " command");
    }
    if (tokens.peek().cmd != 0) {
      throw ValueError(std::string("number expected after ") + command + ", found " + tokens.peek().cmd);
    }
    return tokens.take().value;
  };
  // A drawing command before any point: the path's own end point stands in
  // for the missing move, so the loop closes on itself instead of failing.
  // Scans ahead once (the current point is never unset again).
  auto imply_start = [&](AreaTokens ahead, std::initializer_list<double> read) {
    double a = 0.0, b = 0.0;
    std::size_t count = 0;
    for (double v : read) {
      a = b;
      b = v;
      ++count;
    }
    for (; !ahead.done() && ahead.peek().cmd != 'M' && ahead.peek().cmd != 'Z'; ahead.take()) {
      if (ahead.peek().cmd != 0) continue;
      a = b;
      b = ahead.peek().value;
      ++count;
    }
    geometry::Point p{count >= 2 ? a : 0.0, count >= 2 ? b : 0.0};
    point = p;
    start = p;
    add(p);
  };

  while (!tokens.done()) {
    if (tokens.peek().cmd != 0) {
      command = tokens.take().cmd;
      if (command == 'Z') close_current();
      continue;
    }
    switch (command) {
      case 'M': {
        const double x = number();
        const double y = number();
        close_current();
        point = geometry::Point{x, y};
        start = point;
        add(*point);
        break;
      }
      case 'L': {
        const double x = number();
        const double y = number();
        if (!point) imply_start(tokens, {x, y});
        point = geometry::Point{x, y};
        add(*point);
        break;
      }
      case 'C': {
        const double x1 = number(), y1 = number();
        const double x2 = number(), y2 = number();
        const double x3 = number(), y3 = number();
        if (!point) imply_start(tokens, {x1, y1, x2, y2, x3, y3});
        const geometry::Point p0 = *point, p1{x1, y1}, p2{x2, y2}, p3{x3, y3};
        for (int s = 1; s <= steps_per_curve; ++s) {
          double t = static_cast<double>(s) / static_cast<double>(steps_per_curve);
          add(bezier_cubic(p0, p1, p2, p3, t));
        }
        point = p3;
        break;
      }
      default:
        // A number with no drawing command in force (never written by this
        // system): consumed without effect.
        tokens.take();
        break;
    }
  }
  finish();
}

// Collects the polygons.
struct PolygonSink {
  std::vector<AreaPolygon> polygons;
  AreaPolygon current;
  void point(geometry::Point p) { current.push_back(p); }
  void end() {
    polygons.push_back(std::move(current));
    current = AreaPolygon();
  }
};

// Sums the polygons' areas as they come, in the order and with the
// arithmetic of polygon_area, without holding their points.
struct AreaSink {
  PathArea total;
  geometry::Point prev{};
  std::size_t count = 0;
  double s = 0.0;
  void point(geometry::Point p) {
    if (count > 0) s += (prev.x * p.y) - (p.x * prev.y);
    prev = p;
    ++count;
  }
  void end() {
    const double a = count < 3 ? 0.0 : 0.5 * s;
    total.signed_pt2 += a;
    total.abs_pt2 += std::fabs(a);
    count = 0;
    s = 0.0;
  }
};

// Accumulates x and y values separately: a string may end with an x alone,
// which counts for the x range but leaves the y range as it is.
struct BoxAccumulator {
  double min_x = std::numeric_limits<double>::infinity();
  double max_x = -std::numeric_limits<double>::infinity();
  double min_y = std::numeric_limits<double>::infinity();
  double max_y = -std::numeric_limits<double>::infinity();
  bool has_x = false;
  bool has_y = false;

  void add(std::string_view d) {
    std::size_t pos = 0;
    bool is_x = true;
    while (auto tok = find_number(d, pos)) {
      pos = tok->end;
      double v = tok->value;
      if (is_x) {
        if (!has_x || v < min_x) min_x = v;
        if (!has_x || v > max_x) max_x = v;
        has_x = true;
      } else {
        if (!has_y || v < min_y) min_y = v;
        if (!has_y || v > max_y) max_y = v;
        has_y = true;
      }
      is_x = !is_x;
    }
  }

  std::optional<geometry::Box> box() const {
    if (!has_x || !has_y) return std::nullopt;
    return geometry::Box{min_x, min_y, max_x, max_y};
  }
};

}  // namespace

std::string scale_path_d(std::string_view d, double scale) {
  std::string out;
  out.reserve(d.size() + d.size() / 2);
  std::size_t pos = 0;
  while (auto tok = find_number(d, pos)) {
    out.append(d.substr(pos, tok->begin - pos));
    append_fixed(out, tok->value * scale, 6);
    pos = tok->end;
  }
  out.append(d.substr(pos));
  return out;
}

std::string translate_d(std::string_view d, double dx, double dy) {
  std::string out;
  out.reserve(d.size() + d.size() / 2);
  bool is_x = true;
  geometry::PathTokenizer tokens(d, kLetterTokens);
  while (const std::optional<geometry::PathToken> t = tokens.next()) {
    if (!out.empty()) out += ' ';
    if (t->command != 0) {
      out += t->command;
    } else {
      append_fixed(out, t->number + (is_x ? dx : dy), 6);
      is_x = !is_x;
    }
  }
  return out;
}

std::optional<geometry::Box> bbox_from_d_strings(const std::vector<std::string>& d_list) {
  BoxAccumulator acc;
  for (const std::string& d : d_list) acc.add(d);
  return acc.box();
}

std::optional<geometry::Box> bbox_from_d_strings(std::string_view d) {
  BoxAccumulator acc;
  acc.add(d);
  return acc.box();
}

geometry::Point bezier_cubic(geometry::Point p0, geometry::Point p1, geometry::Point p2, geometry::Point p3, double t) {
  const double u = 1.0 - t;
  const double w0 = (u * u) * u;
  const double w1 = ((3.0 * u) * u) * t;
  const double w2 = ((3.0 * u) * t) * t;
  const double w3 = (t * t) * t;
  double x = w0 * p0.x;
  x += w1 * p1.x;
  x += w2 * p2.x;
  x += w3 * p3.x;
  double y = w0 * p0.y;
  y += w1 * p1.y;
  y += w2 * p2.y;
  y += w3 * p3.y;
  return {x, y};
}

double polygon_area(const AreaPolygon& points) {
  if (points.size() < 3) return 0.0;
  double s = 0.0;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    s += (points[i].x * points[i + 1].y) - (points[i + 1].x * points[i].y);
  }
  return 0.5 * s;
}

std::vector<AreaPolygon> flatten_path_for_area(std::string_view d, int steps_per_curve) {
  PolygonSink sink;
  walk_area_polygons(d, steps_per_curve, sink);
  return std::move(sink.polygons);
}

PathArea compute_path_area_pt2(std::string_view d, int steps_per_curve) {
  AreaSink sink;
  walk_area_polygons(d, steps_per_curve, sink);
  return sink.total;
}

}  // namespace quorvane::convert_pdf_svg
