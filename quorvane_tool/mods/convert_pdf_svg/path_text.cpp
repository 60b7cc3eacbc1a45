#include "quorvane_tool/mods/convert_pdf_svg/path_text.hpp"

#include <cmath>
#include <limits>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/number_text.hpp"

namespace quorvane::convert_pdf_svg {

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// One token of the area flattening: a command letter, or a number when `cmd` is 0.
struct AreaToken {
  char cmd = 0;
  double value = 0.0;
};

std::vector<AreaToken> area_tokens(std::string_view d) {
  std::vector<AreaToken> tokens;
  tokens.reserve(d.size() / 4);
  std::size_t i = 0;
  while (i < d.size()) {
    char c = d[i];
    if (c == 'M' || c == 'L' || c == 'C' || c == 'Z') {
      tokens.push_back({c, 0.0});
      ++i;
      continue;
    }
    std::size_t len = number_token_length(d, i);
    if (len > 0) {
      tokens.push_back({0, number_token_value(d.substr(i, len))});
      i += len;
    } else {
      ++i;
    }
  }
  return tokens;
}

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

  std::optional<PathBox> box() const {
    if (!has_x || !has_y) return std::nullopt;
    return PathBox{min_x, min_y, max_x, max_y};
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

std::string _translate_d(std::string_view d, double dx, double dy) {
  std::string out;
  out.reserve(d.size() + d.size() / 2);
  bool is_x = true;
  std::size_t i = 0;
  while (i < d.size()) {
    std::size_t len = number_token_length(d, i);
    if (len > 0) {
      if (!out.empty()) out += ' ';
      double v = number_token_value(d.substr(i, len));
      append_fixed(out, v + (is_x ? dx : dy), 6);
      is_x = !is_x;
      i += len;
    } else if (is_ascii_letter(d[i])) {
      if (!out.empty()) out += ' ';
      out += d[i];
      ++i;
    } else {
      ++i;
    }
  }
  return out;
}

std::optional<PathBox> _bbox_from_d_strings(const std::vector<std::string>& d_list) {
  BoxAccumulator acc;
  for (const std::string& d : d_list) acc.add(d);
  return acc.box();
}

std::optional<PathBox> _bbox_from_d_strings(std::string_view d) {
  BoxAccumulator acc;
  acc.add(d);
  return acc.box();
}

AreaPoint _bezier_cubic(AreaPoint p0, AreaPoint p1, AreaPoint p2, AreaPoint p3, double t) {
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

double _polygon_area(const AreaPolygon& points) {
  if (points.size() < 3) return 0.0;
  double s = 0.0;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    s += (points[i].x * points[i + 1].y) - (points[i + 1].x * points[i].y);
  }
  return 0.5 * s;
}

std::vector<AreaPolygon> _flatten_path_for_area(std::string_view d, int steps_per_curve) {
  const std::vector<AreaToken> tokens = area_tokens(d);
  std::vector<AreaPolygon> polygons;
  AreaPolygon current;
  std::optional<AreaPoint> point;  // current point
  std::optional<AreaPoint> start;  // start of the current subpath
  char command = 0;

  auto close_current = [&] {
    if (!current.empty()) {
      if (start && !(current.back() == *start)) current.push_back(*start);
      polygons.push_back(std::move(current));
      current = AreaPolygon();
    }
    start.reset();
  };
  auto number_at = [&](std::size_t k) {
    if (k >= tokens.size()) {
      throw ValueError(std::string("path data ends inside the ") + command + " command");
    }
    if (tokens[k].cmd != 0) {
      throw ValueError(std::string("number expected after ") + command + ", found " + tokens[k].cmd);
    }
    return tokens[k].value;
  };
  // A drawing command before any point: the path's own end point stands in
  // for the missing move, so the loop closes on itself instead of failing.
  auto imply_start = [&](std::size_t k) {
    double a = 0.0, b = 0.0;
    std::size_t count = 0;
    for (; k < tokens.size() && tokens[k].cmd != 'M' && tokens[k].cmd != 'Z'; ++k) {
      if (tokens[k].cmd != 0) continue;
      a = b;
      b = tokens[k].value;
      ++count;
    }
    AreaPoint p{count >= 2 ? a : 0.0, count >= 2 ? b : 0.0};
    point = p;
    start = p;
    current.assign(1, p);
  };

  std::size_t k = 0;
  while (k < tokens.size()) {
    const AreaToken& tok = tokens[k];
    if (tok.cmd != 0) {
      command = tok.cmd;
      if (command == 'Z') close_current();
      ++k;
      continue;
    }
    switch (command) {
      case 'M': {
        AreaPoint p{number_at(k), number_at(k + 1)};
        close_current();
        point = p;
        start = p;
        current.assign(1, p);
        k += 2;
        break;
      }
      case 'L': {
        AreaPoint p{number_at(k), number_at(k + 1)};
        if (!point) imply_start(k);
        point = p;
        current.push_back(p);
        k += 2;
        break;
      }
      case 'C': {
        AreaPoint p1{number_at(k), number_at(k + 1)};
        AreaPoint p2{number_at(k + 2), number_at(k + 3)};
        AreaPoint p3{number_at(k + 4), number_at(k + 5)};
        if (!point) imply_start(k);
        const AreaPoint p0 = *point;
        for (int s = 1; s <= steps_per_curve; ++s) {
          double t = static_cast<double>(s) / static_cast<double>(steps_per_curve);
          current.push_back(_bezier_cubic(p0, p1, p2, p3, t));
        }
        point = p3;
        k += 6;
        break;
      }
      default:
        // A number with no drawing command in force (never written by this
        // system): consumed without effect.
        ++k;
        break;
    }
  }
  if (!current.empty()) {
    if (start && !(current.back() == *start)) current.push_back(*start);
    polygons.push_back(std::move(current));
  }
  return polygons;
}

PathArea compute_path_area_pt2(std::string_view d, int steps_per_curve) {
  PathArea area;
  for (const AreaPolygon& poly : _flatten_path_for_area(d, steps_per_curve)) {
    double a = _polygon_area(poly);
    area.signed_pt2 += a;
    area.abs_pt2 += std::fabs(a);
  }
  return area;
}

}  // namespace quorvane::convert_pdf_svg
