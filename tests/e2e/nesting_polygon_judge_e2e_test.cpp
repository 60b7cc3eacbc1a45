// The polygons the host nests hold the parts' cut lines. Both roads run
// through the daemon as the host drives them (vector: pdf_to_svg, then the
// flattener or simplify_path, then pre_nesting_svg; raster:
// creating_cutting_line, optionally remade by simplify_path, then
// pre_nesting_svg), and a judge of its own compares each part's cut line,
// sampled from the cut-line SVG's own path data (400 samples a curve), with
// the polygons of the nesting input, their row placement undone.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>
#include <numbers>
#include <string>
#include <tuple>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/xml_tree.hpp"
#include "tests/mods/convert_pdf_svg/pdf_svg_runner_fixtures.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

// Builds shapes from lines and cubics, runs them through the daemon and measures how far cut lines
// and nested polygons stray from each other. A shape becomes a PDF page through shape_page or an
// image through write_cutout, and its name serves as the job id by which results are found again.
// After the daemon has finished, judge_hot_folder reads the job's cut line and its nested polygons
// from the same hot folder and passes them to judge. Verdicts are in SVG units, and mm_of turns
// them into millimetres before they meet the limits.
struct Pt {
  double x = 0, y = 0;
};
Pt operator+(Pt a, Pt b) { return {a.x + b.x, a.y + b.y}; }
Pt operator-(Pt a, Pt b) { return {a.x - b.x, a.y - b.y}; }
Pt operator*(double k, Pt a) { return {k * a.x, k * a.y}; }

// One piece of an outline, from the current point: a line to `c` or a cubic
// through a, b to c.
struct Piece {
  // The control points a and b count only when this is set; a line leaves them at zero and uses c
  // alone.
  bool cubic = false;
  Pt a, b, c;
};
struct Outline {
  Pt start;
  std::vector<Piece> pieces;
  bool own_path = false;  // drawn as a path object of its own
};
using Shape = std::vector<Outline>;

// The weights add up to 1, so t = 0 gives p0 and t = 1 gives c; at t = 0.5 they are 1/8, 3/8, 3/8
// and 1/8.
Pt cubic_at(Pt p0, const Piece& s, double t) {
  const double u = 1 - t;
  return (u * u * u) * p0 + (3 * u * u * t) * s.a + (3 * u * t * t) * s.b + (t * t * t) * s.c;
}

// Arc of circle (centre, radius) from angle a0 to a1 (degrees), as cubics of
// at most 90 degrees, appended to `o` (whose current point is the arc's start).
void arc(Outline& o, Pt c, double r, double a0, double a1) {
  // A sweep of 240 degrees gives 3 pieces of 80. The 1e-9 keeps rounding just above a multiple of
  // 90 from adding a piece, and the floor of 1 keeps the division below valid for a zero sweep.
  const int n = std::max(1, static_cast<int>(std::ceil(std::fabs(a1 - a0) / 90.0 - 1e-9)));
  const double step = (a1 - a0) / n * std::numbers::pi / 180.0;
  // Handle length for radius 1, about 0.5523 for a quarter turn. A clockwise sweep has a negative
  // step and so a negative k, which turns the handles round without a separate case.
  const double k = 4.0 / 3.0 * std::tan(step / 4.0);
  double t = a0 * std::numbers::pi / 180.0;
  for (int i = 0; i < n; ++i, t += step) {
    const Pt p0{c.x + r * std::cos(t), c.y + r * std::sin(t)};
    const Pt p3{c.x + r * std::cos(t + step), c.y + r * std::sin(t + step)};
    // Unit tangents at both ends, pointing towards growing angles.
    const Pt d0{-std::sin(t), std::cos(t)};
    const Pt d3{-std::sin(t + step), std::cos(t + step)};
    o.pieces.push_back({true, p0 + (k * r) * d0, p3 - (k * r) * d3, p3});
  }
}

// The start lies at angle 0, where arc() takes up in either direction; clockwise just makes the
// sweep negative.
Outline circle(Pt c, double r, bool clockwise = false) {
  Outline o{{c.x + r, c.y}, {}};
  arc(o, c, r, 0, clockwise ? -360 : 360);
  return o;
}

// The test shapes, in points around (0, 0), y up.
std::vector<std::pair<std::string, Shape>> shapes() {
  std::vector<std::pair<std::string, Shape>> out;
  out.push_back({"disc", {circle({0, 0}, 40)}});
  Outline star{{0, 45}, {}};
  for (int i = 1; i <= 10; ++i) {
    // Corners are 36 degrees apart, starting from the tip at 90 degrees. Odd ones are the hollows
    // at radius 18, and i = 10 comes back to the first tip, closing the star.
    const double a = std::numbers::pi / 2 + i * std::numbers::pi / 5;
    const double r = i % 2 ? 18 : 45;
    star.pieces.push_back({false, {}, {}, {r * std::cos(a), r * std::sin(a)}});
  }
  out.push_back({"star", {star}});
  out.push_back({"lens", {Outline{{-50, 0}, {{true, {-20, 9}, {20, 9}, {50, 0}}, {true, {20, -9}, {-20, -9}, {-50, 0}}}}}});
  out.push_back({"heart", {Outline{{0, -40},
                                   {{true, {-15, -25}, {-50, -5}, {-45, 15}},
                                    {true, {-40, 40}, {-5, 40}, {0, 20}},
                                    {true, {5, 40}, {40, 40}, {45, 15}},
                                    {true, {50, -5}, {15, -25}, {0, -40}}}}}});
  // Each straight side must end where the next corner arc begins, since arc() does not add a
  // joining line: (50, -30) is the point at -90 degrees on the circle around (50, -20).
  Outline rect{{-50, -30}, {}};
  rect.pieces.push_back({false, {}, {}, {50, -30}});
  arc(rect, {50, -20}, 10, -90, 0);
  rect.pieces.push_back({false, {}, {}, {60, 20}});
  arc(rect, {50, 20}, 10, 0, 90);
  rect.pieces.push_back({false, {}, {}, {-50, 30}});
  arc(rect, {-50, 20}, 10, 90, 180);
  rect.pieces.push_back({false, {}, {}, {-60, -20}});
  arc(rect, {-50, -20}, 10, 180, 270);
  out.push_back({"rounded_rect", {rect}});
  // Two circle arcs meeting at sharp tips (20, +-34.64).
  Outline crescent{{20, 40 * std::sin(std::numbers::pi / 3)}, {}};
  // The long way round through 180 degrees, from the upper tip to the lower one at (20, -34.64).
  arc(crescent, {0, 0}, 40, 60, 300);
  // Direction of the lower tip seen from the inner circle's centre (35, 0): atan2(-34.64, -15) is
  // about -113.4 degrees. The second arc thus runs from 246.6 down to 113.4, back to the upper tip
  // on a radius of about 37.75.
  const double tip = std::atan2(-40 * std::sin(std::numbers::pi / 3), 20 - 35) * 180 / std::numbers::pi;
  arc(crescent, {35, 0}, std::hypot(15, 40 * std::sin(std::numbers::pi / 3)), 360 + tip, -tip);
  out.push_back({"crescent", {crescent}});
  // A face with eye and mouth holes and a detached drop beside it.
  Outline mouth{{-25, -15}, {{true, {-10, -35}, {10, -35}, {25, -15}}, {true, {10, -25}, {-10, -25}, {-25, -15}}}};
  out.push_back({"emoji", {circle({0, 0}, 50), circle({-18, 15}, 6, true), circle({18, 15}, 6, true), mouth,
                           circle({72, 40}, 10)}});
  // The drop is the last outline, so shape_page strokes the face and its holes first and gives the
  // drop a path of its own.
  out.back().second.back().own_path = true;
  return out;
}

// Fixed notation matters because PDF content has no exponent form for numbers.
std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  return buf;
}

constexpr double kPage = 200;  // shapes are drawn around the page's centre

LayeredPage shape_page(const Shape& shape) {
  // PDF's y axis points up like the shapes' own, so moving to the page centre is enough;
  // write_cutout has to flip y instead.
  auto pt = [](Pt p) { return num(p.x + kPage / 2) + " " + num(p.y + kPage / 2); };
  std::string path;
  for (const Outline& o : shape) {
    // Stroking what has been gathered so far ends that path object, and the next outline begins a
    // new one.
    if (o.own_path) path += "S\n";
    path += pt(o.start) + " m\n";
    for (const Piece& s : o.pieces) path += s.cubic ? pt(s.a) + " " + pt(s.b) + " " + pt(s.c) + " c\n" : pt(s.c) + " l\n";
    path += "h\n";
  }
  LayeredPage page;
  page.media_box = "[0 0 " + num(kPage) + " " + num(kPage) + "]";
  // The red background is painted before the marked content starts, so only the black outline
  // strokes lie within it.
  page.content = "q 1 0 0 rg 0 0 " + num(kPage) + " " + num(kPage) + " re f Q\n/OC /MC0 BDC\n0 0 0 RG\n" + path +
                 "S\nEMC\n";
  return page;
}

// The shape as an opaque cut-out on a transparent image, 4 pixels a point;
// later outlines of the emoji inside the face are holes.
void write_cutout(const fs::path& hot, const std::string& job, const Shape& shape) {
  constexpr double kScale = 4;
  const fs::path p = hot / "queued" / job / "derived/rembg/original_rembg.png";
  fs::create_directories(p.parent_path());
  // Zero alpha everywhere to begin with; 200 points at 4 pixels each give an 800 by 800 image.
  cv::Mat img(static_cast<int>(kPage * kScale), static_cast<int>(kPage * kScale), CV_8UC4, cv::Scalar(0, 0, 0, 0));
  for (std::size_t k = 0; k < shape.size(); ++k) {
    std::vector<cv::Point> pts;
    Pt cur = shape[k].start;
    auto add = [&](Pt q) {
      // Image rows grow downwards, hence the flipped y: the shape point (0, 40) lands on pixel
      // (400, 240).
      pts.emplace_back(static_cast<int>(std::lround((q.x + kPage / 2) * kScale)),
                       static_cast<int>(std::lround((kPage / 2 - q.y) * kScale)));
    };
    add(cur);
    for (const Piece& s : shape[k].pieces) {
      // Samples 1 to 99 of a curve; the end point is added exactly on the next line, which is also
      // the only point a straight piece needs.
      for (int i = 1; s.cubic && i < 100; ++i) add(cubic_at(cur, s, i / 100.0));
      add(s.c);
      cur = s.c;
    }
    // Only the emoji has more than one outline: 1 to 3 are the eyes and mouth, 4 is the drop and
    // stays opaque. Changing the order in shapes() means changing this test too.
    const bool hole = k > 0 && k < 4;
    // Outlines are filled in order, so a hole's zero alpha replaces the face already painted
    // there.
    cv::fillPoly(img, std::vector<std::vector<cv::Point>>{pts},
                 hole ? cv::Scalar(0, 0, 0, 0) : cv::Scalar(40, 120, 220, 255), cv::LINE_AA);
  }
  ASSERT_TRUE(cv::imwrite(p.string(), img));
}

// ---------------------------------------------------------------- the judge

using Ring = std::vector<Pt>;

// The subpaths of absolute M/L/C/Z path data, 400 samples a curve and lines
// cut into steps of at most `step`.
std::vector<Ring> sample_path(const std::string& d, double step) {
  std::vector<Ring> rings;
  std::vector<std::string> tok;
  std::string cur;
  for (char c : d) {
    // An e stays inside its number, so 1e-5 is one token. A minus sign does not split, so numbers
    // must be parted by a space, comma, tab, newline or command letter.
    if (std::isalpha(static_cast<unsigned char>(c)) && c != 'e' && c != 'E') {
      if (!cur.empty()) tok.push_back(cur);
      tok.push_back(std::string(1, c));
      cur.clear();
    } else if (c == ' ' || c == ',' || c == '\n' || c == '\t') {
      if (!cur.empty()) tok.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) tok.push_back(cur);
  std::size_t i = 0;
  // Each call moves on by one token, so the order of calls decides which value is x and which is
  // y. Data that ends too early throws from at().
  auto number = [&] { return std::stod(tok.at(i++)); };
  Ring ring;
  Pt at, start;
  auto line_to = [&](Pt q) {
    // A length of 0.05 with a step of 0.02 gives 3 parts. An infinite step gives a quotient of 0
    // and, through the floor of 1, just the end point; cut_line_of relies on this to get bare
    // vertices.
    const int n = std::max(1, static_cast<int>(std::ceil(std::hypot(q.x - at.x, q.y - at.y) / step)));
    for (int k = 1; k <= n; ++k) ring.push_back(at + (static_cast<double>(k) / n) * (q - at));
    at = q;
  };
  char op = 0;
  while (i < tok.size()) {
    // Without a new letter the last command stays in force, so several coordinate groups may
    // follow one L or C.
    if (std::isalpha(static_cast<unsigned char>(tok[i][0]))) op = tok[i++][0];
    if (op == 'M') {
      // A subpath left open before this move still counts as a ring once it has more than two
      // points.
      if (ring.size() > 2) rings.push_back(ring);
      at = start = {number(), 0};
      at.y = start.y = number();
      ring = {at};
      // Further pairs after a move are lines, as SVG defines it.
      op = 'L';
    } else if (op == 'L') {
      Pt q{number(), 0};
      q.y = number();
      line_to(q);
    } else if (op == 'C') {
      Piece s;
      s.cubic = true;
      // The comma operator fixes the reading order from left to right.
      s.a.x = number(), s.a.y = number(), s.b.x = number(), s.b.y = number(), s.c.x = number(), s.c.y = number();
      for (int k = 1; k <= 400; ++k) ring.push_back(cubic_at(at, s, k / 400.0));
      at = s.c;
    } else if (op == 'Z' || op == 'z') {
      // Closing repeats the start point, even when the outline already ended there. The resulting
      // zero-length edges are harmless: inside() sees no crossing and distance_to() treats them as
      // a point.
      line_to(start);
      if (ring.size() > 2) rings.push_back(ring);
      ring.clear();
      // After a close a new command letter is required; a bare number falls through to the failure
      // below.
      op = 0;
    } else {
      ADD_FAILURE() << "unexpected path data: " << d.substr(0, 80);
      return rings;
    }
  }
  if (ring.size() > 2) rings.push_back(ring);
  return rings;
}

// The added space flushes the last number, and an odd value left over at the end is dropped.
std::vector<std::pair<double, double>> read_pairs(const std::string& text) {
  std::vector<double> v;
  std::string cur;
  for (char c : text + " ") {
    if (c == ' ' || c == ',') {
      if (!cur.empty()) v.push_back(std::stod(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  std::vector<std::pair<double, double>> out;
  for (std::size_t k = 0; k + 1 < v.size(); k += 2) out.emplace_back(v[k], v[k + 1]);
  return out;
}

// A closed polygon as a ring of samples along its edges.
Ring polygon_ring(const std::vector<std::pair<double, double>>& pairs, double step) {
  Ring out;
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    const Pt a{pairs[k].first, pairs[k].second};
    const Pt b{pairs[(k + 1) % pairs.size()].first, pairs[(k + 1) % pairs.size()].second};
    const int n = std::max(1, static_cast<int>(std::ceil(std::hypot(b.x - a.x, b.y - a.y) / step)));
    // The end of an edge is left out because the next edge starts with it; the modulo above joins
    // the last vertex to the first.
    for (int i = 0; i < n; ++i) out.push_back(a + (static_cast<double>(i) / n) * (b - a));
  }
  return out;
}

// Even-odd rule with a ray towards growing x. An empty ring holds nothing, as the loop does not
// run.
bool inside(Pt p, const Ring& r) {
  bool in = false;
  for (std::size_t i = 0, j = r.size() - 1; i < r.size(); j = i++) {
    // Comparing both ends with the same strict test counts a vertex at the height of p once per
    // passage, and it rules out level edges, so the division cannot be by zero.
    if ((r[i].y > p.y) != (r[j].y > p.y) && p.x < (r[j].x - r[i].x) * (p.y - r[i].y) / (r[j].y - r[i].y) + r[i].x) {
      in = !in;
    }
  }
  return in;
}

// Distance to the ring's edge whether p is inside or outside, so callers need inside() for the
// sign. An empty ring gives infinity.
double distance_to(Pt p, const Ring& r) {
  double best2 = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0, j = r.size() - 1; i < r.size(); j = i++) {
    const Pt a = r[j], b = r[i];
    // An edge whose box is no nearer than the best so far cannot be nearer.
    const double bx = std::max({std::min(a.x, b.x) - p.x, 0.0, p.x - std::max(a.x, b.x)});
    const double by = std::max({std::min(a.y, b.y) - p.y, 0.0, p.y - std::max(a.y, b.y)});
    if (bx * bx + by * by >= best2) continue;
    const double dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
    // Clamping keeps the nearest point on the edge itself rather than on its extended line; a
    // repeated vertex has l2 = 0 and is measured as a point.
    const double t = l2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / l2, 0.0, 1.0) : 0.0;
    const double ex = p.x - a.x - t * dx, ey = p.y - a.y - t * dy;
    best2 = std::min(best2, ex * ex + ey * ey);
  }
  return std::sqrt(best2);
}

// In the SVG units of the part.
struct Verdict {
  double inside = 0;     // most of the cut line outside every polygon
  double outside = 0;    // most of a polygon beyond the cut line
  double clearance = std::numeric_limits<double>::infinity();  // least room from the cut line to the polygons
};

// Inside and distance tests run against the vertices, while the samples are the points being
// tested, so a finer step does not add edges to search.
struct Polygon {
  Ring vertices;
  Ring samples;  // along the edges
};

Verdict judge(const std::vector<Polygon>& cut, const std::vector<Polygon>& polygons) {
  // Holes and art inside another outline do not bound the part.
  std::vector<Polygon> outer;
  for (std::size_t k = 0; k < cut.size(); ++k) {
    bool within = false;
    for (std::size_t j = 0; j < cut.size(); ++j) {
      // One vertex decides, which is enough for outlines that do not cross. In the emoji the eyes
      // and mouth drop out, while the face and the detached drop remain.
      within = within || (j != k && inside(cut[k].vertices[0], cut[j].vertices));
    }
    if (!within) outer.push_back(cut[k]);
  }
  Verdict v;
  for (const Polygon& r : outer) {
    for (const Pt& p : r.samples) {
      // A part may have several polygons: being in one of them is enough, and the room is taken to
      // the nearest edge of them all.
      double room = std::numeric_limits<double>::infinity();
      bool held = false;
      for (const Polygon& poly : polygons) {
        held = held || inside(p, poly.vertices);
        room = std::min(room, distance_to(p, poly.vertices));
      }
      if (!held) v.inside = std::max(v.inside, room);
      // Signed room: a point held 0.01 from the nearest edge gives 0.01, one that sticks out by
      // 0.01 gives -0.01, so the least value shows the worst spot.
      v.clearance = std::min(v.clearance, held ? room : -room);
    }
  }
  for (const Polygon& poly : polygons) {
    // Edge samples are needed besides the vertices, since an edge spanning a hollow of the cut
    // line can be farthest from it midway.
    for (const Pt& q : poly.samples) {
      bool in_cut = false;
      double gap = std::numeric_limits<double>::infinity();
      for (const Polygon& r : outer) {
        in_cut = in_cut || inside(q, r.vertices);
        gap = std::min(gap, distance_to(q, r.vertices));
      }
      if (!in_cut) v.outside = std::max(v.outside, gap);
    }
  }
  return v;
}

// The outlines of a cut-line SVG: its curves sampled, and its lines once more
// cut into steps.
std::vector<Polygon> cut_line_of(const fs::path& svg, double step) {
  std::vector<Polygon> rings;
  for_each_descendant(read_xml_file(svg), [&](const XmlNode& n) {
    if (n.is_svg("path") && !n.attr_or("d").empty()) {
      // With an infinite step straight lines keep only their end points, while curves still get
      // their 400 samples; these are the vertices, and the second reading gives the samples.
      std::vector<Ring> lines = sample_path(n.attr_or("d"), std::numeric_limits<double>::infinity());
      std::vector<Ring> steps = sample_path(n.attr_or("d"), step);
      for (std::size_t k = 0; k < lines.size() && k < steps.size(); ++k) rings.push_back({lines[k], steps[k]});
    } else if (n.is_svg("polygon")) {
      const auto pairs = read_pairs(n.attr_or("points"));
      Polygon poly{{}, polygon_ring(pairs, step)};
      for (const auto& [x, y] : pairs) poly.vertices.push_back({x, y});
      rings.push_back(std::move(poly));
    }
  });
  return rings;
}

// Sent as the uuid of the nesting request and used again to find its output folder and files.
constexpr const char* kRun = "judgerun01";

// The nesting input's polygons of each job, moved back by their placement.
std::map<std::string, std::vector<Polygon>> nested_polygons(const fs::path& hot, double step) {
  const fs::path run = hot / "processing" / "nesting" / kRun;
  const Json result = Json::parse(read_file(run / (std::string(kRun) + "_result.json")));
  const Json& placed = result.at("successful_polygons");
  std::map<std::string, std::vector<Polygon>> out;
  // Polygons in document order are matched with the placement entries by position; the id check
  // below catches a shift between the two.
  std::size_t k = 0;
  for_each_descendant(read_xml_file(run / (std::string(kRun) + ".svg")), [&](const XmlNode& n) {
    if (!n.is_svg("polygon")) return;
    const Json& where = placed.at(k++);
    EXPECT_EQ(where.at("polygon_id"), n.attr_or("id"));
    std::vector<std::pair<double, double>> pairs = read_pairs(n.attr_or("points"));
    // Bound by reference, so pairs itself changes: x 12.5 placed with offset_x 10 goes back to
    // 2.5.
    for (auto& [x, y] : pairs) {
      x -= where.at("placement").at("offset_x").get<double>();
      y -= where.at("placement").at("offset_y").get<double>();
    }
    Polygon poly{{}, polygon_ring(pairs, step)};
    for (const auto& [x, y] : pairs) poly.vertices.push_back({x, y});
    // Appended rather than assigned, because one job can own several polygons.
    out[n.attr_or("id")].push_back(std::move(poly));
  });
  // Catches placement entries for which the SVG has no polygon.
  EXPECT_EQ(k, placed.size());
  return out;
}

// The newline ends a request, so callers can join several into one daemon input.
std::string request(const std::string& id, Json args) {
  return Json{{"req_id", id}, {"args", std::move(args)}}.dump() + "\n";
}

std::string pre_nesting(const fs::path& hot) {
  return request("pre", {{"type", "pre_nesting_svg"},
                         {"uuid", kRun},
                         {"hotfolder", hot.string()},
                         {"svg_width", 100000},
                         {"svg_height", 100000}});
}

void expect_all_done(const ToolRun& run) {
  // ASSERT leaves only this helper; the calling test goes on with the failure recorded.
  ASSERT_EQ(run.status, 0) << run.err;
  for (const std::string& line : run.out_lines()) {
    if (line.find("\"_done\": true") != std::string::npos) {
      EXPECT_NE(line.find("\"exit_code\": 0"), std::string::npos) << line << "\n" << run.err.substr(0, 4000);
    }
  }
}

double mm_of(double units, double ratio) { return units / ratio * 25.4 / 72.0; }

struct Row {
  std::string road;
  double ratio = 0.1;
  Verdict worst;
  std::string inside_shape, outside_shape;
  std::map<std::string, Verdict> per_shape;
};

Row judge_hot_folder(const fs::path& hot, const std::string& road, double ratio,
                     const std::vector<std::string>& jobs) {
  // Scaled so that the step is the same real length at each ratio: 0.02 units at 0.1 and 0.2 units
  // at 1.0.
  const double step = 0.02 * ratio / 0.1;  // 0.07 mm
  Row row;
  row.road = road;
  row.ratio = ratio;
  const std::map<std::string, std::vector<Polygon>> polygons = nested_polygons(hot, step);
  for (const std::string& job : jobs) {
    const auto it = polygons.find(job);
    if (it == polygons.end()) {
      // A missing job fails the test but does not stop the others from being judged; it gets no
      // per_shape entry.
      ADD_FAILURE() << road << ": no nesting polygon for " << job;
      continue;
    }
    const Verdict v = judge(cut_line_of(hot / "queued" / job / "derived/svg" / (job + ".svg"), step), it->second);
    row.per_shape[job] = v;
    // With >= a shape is named even when every value is 0; on a tie the later job wins.
    if (v.inside >= row.worst.inside) {
      row.worst.inside = v.inside;
      row.inside_shape = job;
    }
    if (v.outside >= row.worst.outside) {
      row.worst.outside = v.outside;
      row.outside_shape = job;
    }
    row.worst.clearance = std::min(row.worst.clearance, v.clearance);
  }
  // road | most inside | most outside | least room between the cut line and the polygons
  std::printf("| %-58s | %.4f mm (%s) | %.4f mm (%s) | %.4f mm |\n", road.c_str(), mm_of(row.worst.inside, ratio),
              row.inside_shape.c_str(), mm_of(row.worst.outside, ratio), row.outside_shape.c_str(),
              mm_of(row.worst.clearance, ratio));
  std::fflush(stdout);
  return row;
}

constexpr double kMostInsideMm = 0.005;
// About 0.71 points. An offset_px of 0.1 at ratio 0.1 moves the outline by 1 point, or 0.35 mm, so
// this limit cannot serve for steps that ask for an offset.
constexpr double kMostOutsideAtDefaultsMm = 0.25;

struct VectorStep {
  std::string name;
  Json args;  // the flattening step's request
  // Set for the steps that must also keep to the outside limit.
  bool defaults = false;
};

// Tests pick an entry by its index, and the suite takes its range from the size of this list, so
// an added entry is run without further changes.
std::vector<VectorStep> vector_steps() {
  return {
      {"convert_pdf_svg_flatten defaults", {{"type", "convert_pdf_svg_flatten"}}, true},
      {"simplify_path defaults", {{"type", "simplify_path"}}, true},
      {"simplify_path offset_px 0.1", {{"type", "simplify_path"}, {"offset_px", 0.1}}},
      {"simplify_path adaptive k 0.7", {{"type", "simplify_path"}, {"offset_adaptive", true}, {"offset_k", 0.7}}},
      {"simplify_path adaptive k 1.0", {{"type", "simplify_path"}, {"offset_adaptive", true}, {"offset_k", 1.0}}},
      {"simplify_path line_epsilon 0.5, 6 samples",
       {{"type", "simplify_path"}, {"line_epsilon", 0.5}, {"bezier_samples", 6}}},
      {"simplify_path line_epsilon 0, 40 samples",
       {{"type", "simplify_path"}, {"line_epsilon", 0.0}, {"bezier_samples", 40}}},
  };
}

// The parameters are the ratio and an index into vector_steps(); two ratios and seven steps make
// 14 tests.
class VectorRoadJudge : public ::testing::TestWithParam<std::tuple<double, std::size_t>> {};

TEST_P(VectorRoadJudge, PolygonsHoldTheCutLine) {
  const auto [ratio, step_index] = GetParam();
  const VectorStep s = vector_steps().at(step_index);
  std::vector<std::string> jobs;
  for (const auto& [name, shape] : shapes()) jobs.push_back(name);
  TempDir hot;
  for (const auto& [name, shape] : shapes()) write_job(hot.path(), name, {shape_page(shape)});
  Json flatten = s.args;
  flatten["hotfolder"] = hot.path().string();
  // The order of the requests matters, as each works on what the one before left in the hot
  // folder.
  const std::string input =
      request("svg", {{"type", "pdf_to_svg"}, {"hotfolder_dir", hot.path().string()}, {"ratio", ratio},
                      {"layer", "칼선"}}) +
      request("flat", flatten) + pre_nesting(hot.path());
  const ToolRun run = run_tool({"daemon"}, input);
  expect_all_done(run);
  const Row row = judge_hot_folder(hot.path(), "vector ratio " + num(ratio) + ", " + s.name, ratio, jobs);
  for (const auto& [job, v] : row.per_shape) {
    EXPECT_LE(mm_of(v.inside, ratio), kMostInsideMm) << row.road << ": " << job;
    if (s.defaults) {
      EXPECT_LE(mm_of(v.outside, ratio), kMostOutsideAtDefaultsMm) << row.road << ": " << job;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(RatiosAndSteps, VectorRoadJudge,
                         ::testing::Combine(::testing::Values(0.1, 1.0),
                                            ::testing::Range(std::size_t{0}, vector_steps().size())));

// The raster road's cut-line SVGs are in units of 10 points.
constexpr double kRasterRatio = 0.1;

class RasterRoadJudge : public ::testing::TestWithParam<double> {};

TEST_P(RasterRoadJudge, PolygonsHoldTheCutLine) {
  const double offset_mm = GetParam();
  std::vector<std::string> jobs;
  for (const auto& [name, shape] : shapes()) jobs.push_back(name);
  struct Remake {
    std::string name;
    // Null means that the cut line goes to nesting as it was made.
    Json args;
    double asked_px = 0;  // the outward offset asked, in SVG units
  };
  // The untouched round must stay first, because every later round deletes the flattened files.
  // The adaptive entry expects the same 0.1 units, or 0.35 mm, as the fixed offset.
  const std::vector<Remake> remakes = {
      {"", nullptr},
      {"remade by simplify_path defaults", {{"type", "simplify_path"}}},
      {"remade by simplify_path offset_px 0.1", {{"type", "simplify_path"}, {"offset_px", 0.1}}, 0.1},
      {"remade by simplify_path adaptive k 1.0",
       {{"type", "simplify_path"}, {"offset_adaptive", true}, {"offset_k", 1.0}}, 0.1},
  };
  {
    TempDir hot;
    for (const auto& [name, shape] : shapes()) write_cutout(hot.path(), name, shape);
    Json cut_jobs = Json::array();
    for (const std::string& j : jobs) cut_jobs.push_back({{"job_id", j}});
    // Cut once in a daemon run of its own; the rounds below all start from these cut lines.
    const ToolRun made = run_tool(
        {"daemon"}, request("cut", {{"type", "creating_cutting_line"},
                                    {"hotfolder", hot.path().string()},
                                    {"jobs", cut_jobs},
                                    {"option", {{"offset_mm", offset_mm}, {"target_size_mm", 60}}},
                                    {"num_workers", 4}}));
    expect_all_done(made);
    for (const Remake& r : remakes) {
      std::string input;
      if (!r.args.is_null()) {
        // Nesting then cannot pick up a flattened file from an earlier round. A file that is not
        // there is no error for remove.
        for (const std::string& j : jobs) fs::remove(hot.path() / "queued" / j / "derived/svg" / (j + "_flattened.svg"));
        Json args = r.args;
        args["hotfolder"] = hot.path().string();
        input += request("remake", args);
      }
      input += pre_nesting(hot.path());
      const ToolRun run = run_tool({"daemon"}, input);
      expect_all_done(run);
      const std::string road = "raster offset " + num(offset_mm) + " mm" + (r.name.empty() ? "" : ", " + r.name);
      const Row row = judge_hot_folder(hot.path(), road, kRasterRatio, jobs);
      for (const auto& [job, v] : row.per_shape) {
        EXPECT_LE(mm_of(v.inside, kRasterRatio), kMostInsideMm) << road << ": " << job;
        if (r.asked_px == 0) {
          EXPECT_LE(mm_of(v.outside, kRasterRatio), kMostOutsideAtDefaultsMm) << road << ": " << job;
        } else {
          // The outline moves out by what was asked.
          EXPECT_NEAR(mm_of(v.clearance, kRasterRatio), mm_of(r.asked_px, kRasterRatio), 0.01) << road << ": " << job;
        }
      }
    }
  }
}

// The offset goes into the making of the cut line, and the judge measures against the line
// written, so the same limits hold for each offset.
INSTANTIATE_TEST_SUITE_P(CutLineOffsets, RasterRoadJudge, ::testing::Values(0.0, 1.0, 3.0, 6.0));

}  // namespace
}  // namespace quorvane::testing
