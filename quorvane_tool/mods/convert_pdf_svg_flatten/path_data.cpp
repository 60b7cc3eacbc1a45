#include "quorvane_tool/mods/convert_pdf_svg_flatten/path_data.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <system_error>

#include "quorvane_tool/core/errors.hpp"

namespace quorvane::flatten {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_known_command(char c) {
  switch (c) {
    case 'M': case 'm': case 'L': case 'l': case 'C': case 'c': case 'Z': case 'z':
      return true;
    default:
      return false;
  }
}

bool is_unknown_command(char c) {
  switch (c) {
    case 'H': case 'h': case 'V': case 'v': case 'S': case 's':
    case 'Q': case 'q': case 'T': case 't': case 'A': case 'a':
      return true;
    default:
      return false;
  }
}

// Length of the number starting at `pos`, 0 when none starts there.
std::size_t number_length(std::string_view d, std::size_t pos) {
  std::size_t p = pos;
  if (p < d.size() && (d[p] == '+' || d[p] == '-')) ++p;
  const std::size_t int_start = p;
  while (p < d.size() && is_digit(d[p])) ++p;
  if (p > int_start) {
    if (p + 1 < d.size() && d[p] == '.' && is_digit(d[p + 1])) {
      p += 2;
      while (p < d.size() && is_digit(d[p])) ++p;
    }
  } else if (p + 1 < d.size() && d[p] == '.' && is_digit(d[p + 1])) {
    p += 2;
    while (p < d.size() && is_digit(d[p])) ++p;
  } else {
    return 0;
  }
  // Exponent, only when digits follow it.
  if (p < d.size() && (d[p] == 'e' || d[p] == 'E')) {
    std::size_t q = p + 1;
    if (q < d.size() && (d[q] == '+' || d[q] == '-')) ++q;
    if (q < d.size() && is_digit(d[q])) {
      while (q < d.size() && is_digit(d[q])) ++q;
      p = q;
    }
  }
  return p - pos;
}

// Decimal text of the number grammar above to a double. A value beyond the
// double range is infinite, one below it a signed zero, as ordinary decimal
// conversion gives them.
double number_value(std::string_view text) {
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  double value = 0.0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Decide overflow or underflow from the decimal magnitude.
    std::size_t e_pos = text.find_first_of("eE");
    std::string_view mantissa = text.substr(0, e_pos);
    long long exponent = 0;
    if (e_pos != std::string_view::npos) {
      std::string_view exp_text = text.substr(e_pos + 1);
      bool exp_negative = !exp_text.empty() && exp_text[0] == '-';
      if (!exp_text.empty() && (exp_text[0] == '+' || exp_text[0] == '-')) exp_text.remove_prefix(1);
      for (char c : exp_text) exponent = std::min(exponent * 10 + (c - '0'), 100000LL);
      if (exp_negative) exponent = -exponent;
    }
    std::size_t point = mantissa.find('.');
    std::string_view int_part = mantissa.substr(0, point);
    std::size_t lead = int_part.find_first_not_of('0');
    long long magnitude;
    if (lead != std::string_view::npos) {
      magnitude = static_cast<long long>(int_part.size() - lead);
    } else {
      std::string_view frac = point == std::string_view::npos ? std::string_view{} : mantissa.substr(point + 1);
      std::size_t first = frac.find_first_not_of('0');
      magnitude = -static_cast<long long>(first == std::string_view::npos ? frac.size() : first);
    }
    value = magnitude + exponent > 0 ? HUGE_VAL : 0.0;
  }
  return negative ? -value : value;
}

void require_finite(const Point& p) {
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
    throw ValueError("path coordinate is not finite");
  }
}

void flatten_piece(const Point& p0, const Point& p1, const Point& p2, const Point& p3, double tol,
                   int depth, std::vector<Point>& out) {
  const double d1 = geometry::dist_point_to_line(p1, p0, p3);
  const double d2 = geometry::dist_point_to_line(p2, p0, p3);
  if (std::max(d1, d2) <= tol || depth >= kMaxFlattenDepth) {
    out.push_back(p3);
    return;
  }
  const Point p01 = mid(p0, p1);
  const Point p12 = mid(p1, p2);
  const Point p23 = mid(p2, p3);
  const Point p012 = mid(p01, p12);
  const Point p123 = mid(p12, p23);
  const Point p0123 = mid(p012, p123);
  flatten_piece(p0, p01, p012, p0123, tol, depth + 1, out);
  flatten_piece(p0123, p123, p23, p3, tol, depth + 1, out);
}

std::string unpack_message(std::size_t expected, std::size_t got) {
  return "not enough values to unpack (expected " + std::to_string(expected) + ", got " +
         std::to_string(got) + ")";
}

// The parser's cursor over the tokens.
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
    if (got < n) throw ValueError(unpack_message(n, got));
  }

 private:
  const std::vector<PathToken>& toks_;
  std::size_t i_ = 0;
};

// The rings of the parsed subpaths.
std::vector<Ring> clean_subpaths(const std::vector<std::vector<geometry::TaggedPoint>>& subs, double rdp_eps,
                                 double min_seg, std::int64_t decimals, double rdp_eps_curve) {
  std::vector<Ring> out;
  const double min_dist = std::max(1e-12, min_seg);
  for (const auto& sp : subs) {
    if (sp.size() < 2) continue;
    std::vector<geometry::TaggedPoint> cleaned{sp.front()};
    for (std::size_t k = 1; k < sp.size(); ++k) {
      const geometry::TaggedPoint& last = cleaned.back();
      if (std::hypot(sp[k].x - last.x, sp[k].y - last.y) > min_dist) cleaned.push_back(sp[k]);
    }
    if (cleaned.size() < 2) continue;
    if (cleaned.front().x != cleaned.back().x || cleaned.front().y != cleaned.back().y) {
      cleaned.push_back(cleaned.front());
    }
    std::vector<geometry::TaggedPoint> simp = geometry::_rdp_by_segments(cleaned, rdp_eps, rdp_eps_curve);
    if (simp.front().x != simp.back().x || simp.front().y != simp.back().y) {
      simp.push_back(simp.front());
    }
    Ring simp_xy;
    simp_xy.reserve(simp.size());
    for (const geometry::TaggedPoint& p : simp) simp_xy.push_back({p.x, p.y});
    Ring ring = geometry::remove_colinear(simp_xy);
    for (Point& p : ring) {
      p.x = round_half_even(p.x, decimals);
      p.y = round_half_even(p.y, decimals);
    }
    if (ring.size() >= 3) out.push_back(std::move(ring));
  }
  return out;
}

}  // namespace

std::vector<PathToken> tokenize_path(std::string_view d) {
  std::vector<PathToken> toks;
  std::size_t pos = 0;
  while (pos < d.size()) {
    const char c = d[pos];
    if (is_known_command(c)) {
      toks.push_back({c, 0.0});
      ++pos;
      continue;
    }
    if (is_unknown_command(c)) {
      throw ValueError(std::string("unsupported path command '") + c + "'");
    }
    if (std::size_t len = number_length(d, pos)) {
      toks.push_back({0, number_value(d.substr(pos, len))});
      pos += len;
      continue;
    }
    ++pos;  // separator or stray character
  }
  return toks;
}

Point mid(const Point& a, const Point& b) { return {(a.x + b.x) / 2.0, (a.y + b.y) / 2.0}; }

std::vector<Point> flatten_cubic(const Point& p0, const Point& p1, const Point& p2, const Point& p3,
                                 double tol) {
  if (!(tol > 0.0)) throw ValueError("flattening tolerance must be a positive number");
  for (const Point* p : {&p0, &p1, &p2, &p3}) require_finite(*p);
  std::vector<Point> out;
  flatten_piece(p0, p1, p2, p3, tol, 0, out);
  for (const Point& p : out) require_finite(p);
  return out;
}

std::vector<Ring> parse_path_to_polys(std::string_view d, double tol_flat, double rdp_eps,
                                      double min_seg, std::int64_t decimals,
                                      std::optional<double> rdp_eps_curve) {
  const std::vector<PathToken> toks = tokenize_path(d);
  TokenReader in(toks);
  char cmd = 0;
  Point curr{0.0, 0.0};
  std::optional<Point> start;
  std::vector<geometry::TaggedPoint> pts;
  std::vector<std::vector<geometry::TaggedPoint>> subs;
  std::size_t flattened = 0;  // points made by cubics so far

  auto line_to = [&](double x, double y, bool relative) {
    if (relative) {
      x += curr.x;
      y += curr.y;
    }
    curr = {x, y};
    require_finite(curr);
    pts.push_back({x, y, 'L'});
  };

  while (!in.at_end()) {
    const PathToken& t = in.next();
    if (t.command != 0) {
      cmd = t.command;
    } else {
      in.back();
      if (cmd == 'Z' || cmd == 'z') {
        // No command takes these numbers; reading on would never advance.
        throw ValueError("numbers after close-path without a command");
      }
    }
    if (cmd == 0) break;  // data begins with a number
    const bool relative = cmd >= 'a' && cmd <= 'z';
    double v[6];
    switch (cmd) {
      case 'M': case 'm': {
        in.read(2, v);
        double x = v[0], y = v[1];
        if (relative) {
          x += curr.x;
          y += curr.y;
        }
        if (!pts.empty()) subs.push_back(std::move(pts));
        curr = {x, y};
        require_finite(curr);
        start = curr;
        pts = {{x, y, 'L'}};
        while (in.number_follows()) {
          in.read(2, v);
          line_to(v[0], v[1], relative);
        }
        break;
      }
      case 'L': case 'l':
        while (in.number_follows()) {
          in.read(2, v);
          line_to(v[0], v[1], relative);
        }
        break;
      case 'C': case 'c':
        while (in.number_follows()) {
          in.read(6, v);
          Point c1{v[0], v[1]}, c2{v[2], v[3]}, end{v[4], v[5]};
          if (relative) {
            for (Point* p : {&c1, &c2, &end}) {
              p->x += curr.x;
              p->y += curr.y;
            }
          }
          const std::vector<Point> seg = flatten_cubic(curr, c1, c2, end, tol_flat);
          flattened += seg.size();
          if (flattened > kMaxFlattenedPoints) {
            throw ValueError("path flattens to more than " + std::to_string(kMaxFlattenedPoints) + " points");
          }
          for (const Point& p : seg) pts.push_back({p.x, p.y, 'C'});
          curr = end;
        }
        break;
      default:  // Z, z
        if (!pts.empty()) {
          if (pts.front().x != pts.back().x || pts.front().y != pts.back().y) pts.push_back(pts.front());
          subs.push_back(std::move(pts));
          pts.clear();
        }
        curr = start.value_or(Point{0.0, 0.0});
        break;
    }
  }
  if (!pts.empty()) subs.push_back(std::move(pts));
  return clean_subpaths(subs, rdp_eps, min_seg, decimals, rdp_eps_curve.value_or(rdp_eps));
}

}  // namespace quorvane::flatten
