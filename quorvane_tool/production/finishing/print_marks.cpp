// The register marks of the print page read back from their content, and
// the white drawn under them: a disc under a round mark, the mark's own
// outline (widened) under any other filled mark.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/vocabulary.hpp"
#include "quorvane_tool/geometry/polyline.hpp"
#include "quorvane_tool/production/finishing/cut_pdf.hpp"
#include "quorvane_tool/production/finishing/print_marks.hpp"
#include "quorvane_tool/production/finishing/print_page.hpp"

namespace quorvane::production::finishing {

namespace {

// Centres closer than this (per coordinate, content units) are one mark.
constexpr double kMergeTol = 0.5;
// How much a round mark's box may differ between width and height.
constexpr double kRoundTol = 0.5;
// What the white may miss of a mark's box, or reach into a part, in points.
constexpr double kCoverTol = 0.01;

struct Subpath {
  std::vector<std::pair<double, double>> points;  // every operand pair, controls included
  std::vector<geometry::Point> corners;           // on-path points (ends of each segment)
  std::string ops;                                // the construction text, one operator a line
  bool curved = false;
  int mark = -1;
};

// A number as the mark content wrote it; one with an exponent, which a
// content stream cannot hold, in plain digits.
std::string number_as_written(std::string_view text, double value) {
  if (text.find_first_of("eE") != std::string_view::npos) return format_trimmed4(value);
  return std::string(text);
}

std::string mm_text(double pt) { return format_trimmed4(pt / kPointsPerMm) + " mm"; }

// The width across a thin shape's arms: for a strip or an L of thickness t,
// area A and perimeter P, t = P/4 - sqrt((P/4)^2 - A) exactly.
double thickness_of(const std::vector<geometry::Point>& ring) {
  if (ring.size() < 3) return 0;
  double area = 0, perimeter = 0;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const geometry::Point& a = ring[i];
    const geometry::Point& b = ring[(i + 1) % ring.size()];
    area += a.x * b.y - b.x * a.y;
    perimeter += std::hypot(b.x - a.x, b.y - a.y);
  }
  area = std::fabs(area) / 2;
  const double q = perimeter / 4;
  return q - std::sqrt(std::max(0.0, q * q - area));
}

}  // namespace

std::vector<RegisterMark> register_marks(const std::string& content) {
  static const std::set<std::string> kConstruct{"m", "l", "c", "v", "y"};
  static const std::set<std::string> kPaint{"f", "F", "f*", "S", "s", "B", "b"};
  static const std::set<std::string> kFill{"f", "F", "f*", "B", "b"};
  std::vector<RegisterMark> marks;
  std::vector<Subpath> done;  // closed subpaths awaiting their painting operator
  std::vector<double> pending;
  std::vector<std::string_view> pending_text;  // as written, so the white redraws the very path
  Subpath group;

  auto close = [&]() {
    if (!group.points.empty()) {
      double x0 = group.points[0].first, x1 = x0, y0 = group.points[0].second, y1 = y0;
      for (auto [x, y] : group.points) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
      const double cx = (x0 + x1) / 2;
      const double cy = (y0 + y1) / 2;
      const bool round = group.curved && std::fabs((x1 - x0) - (y1 - y0)) <= kRoundTol;
      int at = -1;
      for (std::size_t k = 0; k < marks.size(); ++k) {
        if (!(std::fabs(cx - marks[k].cx) > kMergeTol || std::fabs(cy - marks[k].cy) > kMergeTol)) {
          at = static_cast<int>(k);
          break;
        }
      }
      if (at < 0) {
        RegisterMark m;
        m.cx = cx;
        m.cy = cy;
        m.x0 = x0, m.y0 = y0, m.x1 = x1, m.y1 = y1;
        m.round = round;
        marks.push_back(m);
        at = static_cast<int>(marks.size()) - 1;
      } else {
        RegisterMark& m = marks[static_cast<std::size_t>(at)];
        m.x0 = std::min(m.x0, x0), m.y0 = std::min(m.y0, y0);
        m.x1 = std::max(m.x1, x1), m.y1 = std::max(m.y1, y1);
        m.round = m.round && round;
      }
      group.mark = at;
      done.push_back(std::move(group));
    }
    group = Subpath{};
  };
  auto painted = [&](const std::string& op) {
    for (Subpath& s : done) {
      RegisterMark& m = marks[static_cast<std::size_t>(s.mark)];
      if (!kFill.count(op)) continue;
      m.filled = true;
      if (!m.outline.empty()) m.outline += "\n";
      m.outline += s.ops;
      m.rings.push_back(s.corners);
      m.thickness = std::max(m.thickness, thickness_of(s.corners));
    }
    done.clear();
  };

  std::size_t pos = 0;
  while (pos < content.size()) {
    const std::size_t n = number_token_length(content, pos);
    if (n > 0) {
      pending.push_back(number_token_value(std::string_view(content).substr(pos, n)));
      pending_text.push_back(std::string_view(content).substr(pos, n));
      pos += n;
      continue;
    }
    const char ch = content[pos];
    if (!(std::isalpha(static_cast<unsigned char>(ch)) || ch == '*')) {
      ++pos;
      continue;
    }
    std::size_t end = pos;
    while (end < content.size() &&
           (std::isalpha(static_cast<unsigned char>(content[end])) || content[end] == '*'))
      ++end;
    const std::string op = content.substr(pos, end - pos);
    pos = end;
    if (op == "m") close();
    if (kConstruct.count(op)) {
      std::string line;
      for (std::size_t k = 0; k + 1 < pending.size(); k += 2) {
        group.points.emplace_back(pending[k], pending[k + 1]);
        line += number_as_written(pending_text[k], pending[k]) + " " +
                number_as_written(pending_text[k + 1], pending[k + 1]) + " ";
      }
      const std::size_t pairs = pending.size() / 2;  // a last odd number is dropped
      if (pairs > 0) group.corners.push_back({pending[2 * pairs - 2], pending[2 * pairs - 1]});
      if (op == "c" || op == "v" || op == "y") group.curved = true;
      if (!line.empty()) group.ops += (group.ops.empty() ? "" : "\n") + line + op;
    } else if (op == "h") {
      if (!group.points.empty()) group.ops += "\nh";
    } else if (kPaint.count(op)) {
      close();
      painted(op);
    }
    pending.clear();
    pending_text.clear();
  }
  close();
  done.clear();  // subpaths never painted draw nothing
  return marks;
}

std::vector<std::pair<double, double>> mark_centers(const std::string& content) {
  std::vector<std::pair<double, double>> centers;
  for (const RegisterMark& m : register_marks(content)) centers.emplace_back(m.cx, m.cy);
  return centers;
}

std::vector<WhiteShape> white_under_shapes(const std::vector<RegisterMark>& marks, double size_mm) {
  const double size = size_mm * kPointsPerMm;
  std::vector<WhiteShape> shapes;
  for (const RegisterMark& m : marks) {
    WhiteShape w;
    if (m.filled && !m.round && !m.outline.empty()) {
      // The white follows the mark: its own outline, widened so that across
      // each arm the white is `size` wide (never less than the mark itself).
      w.disc = false;
      w.outline = m.outline;
      w.rings = m.rings;
      w.border_width = std::max(0.0, size - m.thickness);
      const double g = w.border_width / 2;
      w.x0 = m.x0 - g, w.y0 = m.y0 - g, w.x1 = m.x1 + g, w.y1 = m.y1 + g;
    } else {
      const double extent = std::max(m.x1 - m.x0, m.y1 - m.y0);
      if (m.round && size + kCoverTol < extent) {
        throw ValueError("whiteUnderSize: 화이트(" + mm_text(size) + ")가 돔보(지름 " +
                         mm_text(extent) + ")보다 작아 돔보 가장자리 아래에 화이트가 없음");
      }
      w.cx = m.cx, w.cy = m.cy, w.r = size / 2;
      w.x0 = m.cx - w.r, w.y0 = m.cy - w.r, w.x1 = m.cx + w.r, w.y1 = m.cy + w.r;
    }
    shapes.push_back(std::move(w));
  }
  return shapes;
}

std::string white_under_content(const std::vector<WhiteShape>& shapes, bool overprint) {
  std::string body;
  for (std::size_t k = 0; k < shapes.size(); ++k) {
    const WhiteShape& w = shapes[k];
    if (k) body += "\n";
    if (w.disc) {
      body += circle_ops(w.cx, w.cy, w.r);
    } else if (w.border_width > 0) {
      body += "q\n/QVWhite CS 1 SCN\n1 j 1 J\n" + format_trimmed4(w.border_width) + " w\n" +
              w.outline + "\nB\nQ";
    } else {
      body += w.outline + "\nf";
    }
  }
  return std::string("q\n") + (overprint ? "/QVOP gs\n" : "") + "/QVWhite cs 1 scn\n" + body +
         "\nQ\n";
}

namespace {

// The closed outlines a cut path draws, in page units (curves sampled).
std::vector<geometry::Ring> outline_rings(const CutPath& path) {
  std::vector<geometry::Ring> rings;
  geometry::Ring cur;
  auto flush = [&]() {
    if (cur.size() >= 3) rings.push_back(cur);
    cur.clear();
  };
  for (const std::string& item : path.ops) {
    std::vector<double> nums;
    std::size_t pos = 0;
    while (pos < item.size()) {
      const std::size_t n = number_token_length(item, pos);
      if (n > 0) {
        nums.push_back(number_token_value(std::string_view(item).substr(pos, n)));
        pos += n;
      } else {
        ++pos;
      }
    }
    const char op = item.empty() ? ' ' : item.back();
    if (op == 'm') {
      flush();
      if (nums.size() >= 2) cur.push_back({nums[0], nums[1]});
    } else if (op == 'l') {
      if (nums.size() >= 2) cur.push_back({nums[0], nums[1]});
    } else if ((op == 'c' || op == 'v' || op == 'y') && !cur.empty() && nums.size() >= 4) {
      geometry::Point p0 = cur.back(), p1, p2, p3;
      if (op == 'c' && nums.size() >= 6) {
        p1 = {nums[0], nums[1]}, p2 = {nums[2], nums[3]}, p3 = {nums[4], nums[5]};
      } else if (op == 'v') {
        p1 = p0, p2 = {nums[0], nums[1]}, p3 = {nums[2], nums[3]};
      } else {
        p1 = {nums[0], nums[1]}, p2 = {nums[2], nums[3]}, p3 = p2;
      }
      for (int s = 1; s <= 8; ++s) {
        const double t = s / 8.0, u = 1 - t;
        cur.push_back(
            {u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x,
             u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y});
      }
    }
  }
  flush();
  return rings;
}

double segment_distance(const geometry::Point& a, const geometry::Point& b,
                        const geometry::Point& c, const geometry::Point& d) {
  auto cross = [](const geometry::Point& o, const geometry::Point& p, const geometry::Point& q) {
    return (p.x - o.x) * (q.y - o.y) - (p.y - o.y) * (q.x - o.x);
  };
  // A proper crossing is an overlap whatever the border.
  if (cross(a, b, c) * cross(a, b, d) < 0 && cross(c, d, a) * cross(c, d, b) < 0) return -1;
  return std::min({geometry::distance_to_segment(a, c, d), geometry::distance_to_segment(b, c, d),
                   geometry::distance_to_segment(c, a, b), geometry::distance_to_segment(d, a, b)});
}

bool white_meets_ring(const WhiteShape& w, const geometry::Ring& ring) {
  if (w.disc) {
    if (geometry::inside_even_odd({w.cx, w.cy}, ring)) return true;
    for (std::size_t i = 0; i < ring.size(); ++i) {
      if (geometry::distance_to_segment({w.cx, w.cy}, ring[i], ring[(i + 1) % ring.size()]) <
          w.r - kCoverTol)
        return true;
    }
    return false;
  }
  // The mark's outline widened by half the border: inside one of its rings,
  // or closer to their edges than that.
  const double g = w.border_width / 2;
  for (const geometry::Ring& mark : w.rings) {
    if (mark.size() < 3) continue;
    if (geometry::inside_even_odd(mark.front(), ring) ||
        geometry::inside_even_odd(ring.front(), mark))
      return true;
    for (std::size_t i = 0; i < ring.size(); ++i) {
      for (std::size_t j = 0; j < mark.size(); ++j) {
        if (segment_distance(ring[i], ring[(i + 1) % ring.size()], mark[j],
                             mark[(j + 1) % mark.size()]) < g - kCoverTol)
          return true;
      }
    }
  }
  return false;
}

}  // namespace

void check_white_clear_of_parts(const PlacedPage& placed, const FinalizeOptions& opts,
                                const std::vector<WhiteShape>& shapes) {
  if (shapes.empty()) return;
  ParsedForms parsed;
  for (std::size_t i = 0; i < placed.parts.size(); ++i) {
    const PlacedPart& part = placed.parts[i];
    std::vector<CutPath> paths;
    SkipCounts skipped = Json::object();
    for (const PartLayer& layer : part.layers) {
      if (assign_layer(layer.src_name, opts, layer.program_cut) != opts.cut_layer) continue;
      collect_cut_paths(layer.form, part.matrix, paths, skipped, 0, 1.0, &parsed);
    }
    for (const CutPath& path : paths) {
      for (const geometry::Ring& ring : outline_rings(path)) {
        for (std::size_t k = 0; k < shapes.size(); ++k) {
          if (!white_meets_ring(shapes[k], ring)) continue;
          // White under the art inside a cut line prints on the keyring.
          throw ValueError(
              "whiteUnderSize: 돔보 아래 화이트(" + format_float(opts.white_under_size_mm) +
              " mm)가 부품 " + std::to_string(i + 1) + "번의 칼선 안으로 들어감 (돔보 " +
              std::to_string(k + 1) + "번): 화이트 크기를 줄이거나 부품을 돔보에서 떼어 놓을 것");
        }
      }
    }
  }
}

}  // namespace quorvane::production::finishing
