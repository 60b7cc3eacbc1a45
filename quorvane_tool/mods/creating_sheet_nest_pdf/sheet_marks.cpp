/*
 * Turns the register mark settings into PDF drawing operators, appended to the caller's list of
 * content pieces. `draw_register_marks` decides whether to draw and which shape, filled circles or
 * L-shaped corners; both read their sizes in millimetres, convert them to points and draw only the
 * positions switched on. The number text and the log line used here also serve the rest of the
 * sheet composition.
 */
#include "quorvane_tool/mods/creating_sheet_nest_pdf/sheet_marks.hpp"

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/number_text.hpp"

namespace quorvane::creating_sheet_nest_pdf {
namespace {

// Used only when `positions` is absent. A given object replaces it whole: corners it leaves out
// are not filled in from here.
const Json kDefaultPositions = {{"tl", true}, {"tr", true}, {"bl", true}, {"br", true}};

// A size as it arrived: its value, and its text as the log shows it.
struct Size {
  double value;
  std::string text;
};

// The fallback covers only an absent key; a key present with null or a text throws. Whole numbers
// keep their whole form in the log, so 20 shows as "20".
Size size_of(const Json& mark, const char* key, const Json& fallback) {
  const Json v = mark.contains(key) ? mark.at(key) : fallback;
  if (v.is_number_integer() || v.is_number_unsigned()) return {v.get<double>(), std::to_string(v.get<long long>())};
  if (v.is_number_float()) return {v.get<double>(), format_float(v.get<double>())};
  throw TypeError(std::string(key) + " must be a number, not " + type_name_of(v));
}

Json positions_of(const Json& mark) {
  if (!mark.contains("positions")) return kDefaultPositions;
  const Json& p = mark.at("positions");
  if (!p.is_object()) throw TypeError("positions must be an object, not " + type_name_of(p));
  return p;
}

bool on(const Json& positions, const char* key) { return read_switch(get_arg(positions, key), key); }

std::string point(double x, double y) { return fmt6(x) + " " + fmt6(y); }

// Opens a graphics state and sets stroke and fill to pure K in CMYK, leaving C, M and Y empty.
// Each mark has to close it with Q, or its colour would carry on into what follows.
const char* kMarkStart = "q 0 0 0 1 K 0 0 0 1 k ";

void draw_l_marks(std::vector<std::string>& out, double W, double H, const Json& mark) {
  const Size length = size_of(mark, "lLength", 20);
  const Size line_width = size_of(mark, "lLineWidth", 1.0);
  const Size margin = size_of(mark, "lMargin", 15);
  const Json positions = positions_of(mark);
  const double length_pt = length.value * kPointsPerMm, lw = line_width.value * kPointsPerMm;
  // The margin runs to the middle of the arm's thickness. With the defaults (length 20, width 1,
  // margin 15) the outer edge lies at 14.5 mm, the arm covers 14.5 to 15.5, and its end is at 14.5
  // + 20.5 = 35 mm, which is margin plus length.
  const double margin_pt = margin.value * kPointsPerMm, half = lw / 2, outer = length_pt + half;
  const double o = margin_pt - half;
  // The outer corner point, and the direction (1 or -1 on each axis) in which the arms run into
  // the sheet; one path then serves all the corners.
  struct Corner {
    const char* key;
    double cx, cy, dx, dy;
  };
  const Corner corners[] = {{"tl", o, H - o, 1, -1}, {"tr", W - o, H - o, -1, -1}, {"bl", o, o, 1, 1},
                            {"br", W - o, o, -1, 1}};
  int drawn = 0;
  for (const Corner& c : corners) {
    if (!on(positions, c.key)) continue;
    // The L is one closed outline: from the outer edge through the corner, along the horizontal
    // arm and back to the inner corner, then along the vertical arm; h closes it. A single fill
    // leaves no overlap where the arms meet.
    std::string s = kMarkStart;
    s += point(c.cx, c.cy + c.dy * lw) + " m ";
    s += point(c.cx, c.cy) + " l ";
    s += point(c.cx + c.dx * outer, c.cy) + " l ";
    s += point(c.cx + c.dx * outer, c.cy + c.dy * lw) + " l ";
    s += point(c.cx + c.dx * lw, c.cy + c.dy * lw) + " l ";
    s += point(c.cx + c.dx * lw, c.cy + c.dy * outer) + " l ";
    s += point(c.cx, c.cy + c.dy * outer) + " l ";
    s += "h f Q\n";
    out.push_back(s);
    ++drawn;
  }
  sheet_log({"L자형 돔보마크 " + std::to_string(drawn) + "개 그림 (length=" + length.text + "mm, lw=" + line_width.text +
             "mm, margin=" + margin.text + "mm)"});
}

}  // namespace

// Placements and marks share this one number format for their coordinates.
std::string fmt6(double v) { return format_trimmed6(v); }

void sheet_log(const std::vector<std::string>& texts) {
  std::string line = "[creating_sheet_nest_pdf]";
  for (const auto& t : texts) line += " " + t;
  log_line(line);
}

void draw_register_marks(std::vector<std::string>& out, double W, double H, const Json& mark) {
  if (!is_truthy(mark)) return;
  if (!mark.is_object()) throw TypeError("register_mark must be an object, not " + type_name_of(mark));
  // A disabled mark returns before its sizes and positions are read, so bad values in it raise
  // nothing.
  if (!read_switch(get_arg(mark, "enabled"), "enabled")) return;
  // Only the exact text "L" selects the corner shape; any other type, or none, draws circles.
  if (mark.contains("type") && mark.at("type") == "L") return draw_l_marks(out, W, H, mark);
  const Size diameter = size_of(mark, "diameter", 5);
  const Size margin = size_of(mark, "margin", 2.5);
  const Json positions = positions_of(mark);
  // Here the margin runs to the circle's edge, not its centre: with diameter 5 and margin 2.5 the
  // centre sits 5 mm from the nearest sheet edges.
  const double r = diameter.value / 2 * kPointsPerMm, m = margin.value * kPointsPerMm;
  struct Spot {
    const char* key;
    double cx, cy;
  };
  // Circles can also stand at the middle of each side (tc, bc, lc, rc), which the L shape does not
  // offer.
  const Spot spots[] = {{"tl", m + r, H - m - r}, {"tr", W - m - r, H - m - r}, {"bl", m + r, m + r},
                        {"br", W - m - r, m + r}, {"tc", W / 2, H - m - r},     {"bc", W / 2, m + r},
                        {"lc", m + r, H / 2},     {"rc", W - m - r, H / 2}};
  // The usual factor for drawing a quarter circle as one cubic curve: for a radius of 2.5 mm the
  // control points lie about 1.38 mm along the tangent.
  const double k = 0.5522847498;
  for (const Spot& s : spots) {
    if (!on(positions, s.key)) continue;
    const double cx = s.cx, cy = s.cy, rk = r * k;
    std::string p = kMarkStart;
    // Starts at the rightmost point and runs counterclockwise in four quarter curves, each
    // beginning where the last one ended; the fill needs the path to return to its start.
    p += point(cx + r, cy) + " m ";
    p += point(cx + r, cy + rk) + " " + point(cx + rk, cy + r) + " " + point(cx, cy + r) + " c ";
    p += point(cx - rk, cy + r) + " " + point(cx - r, cy + rk) + " " + point(cx - r, cy) + " c ";
    p += point(cx - r, cy - rk) + " " + point(cx - rk, cy - r) + " " + point(cx, cy - r) + " c ";
    p += point(cx + rk, cy - r) + " " + point(cx + r, cy - rk) + " " + point(cx + r, cy) + " c f Q\n";
    out.push_back(p);
  }
  int count = 0;
  for (const auto& [key, value] : positions.items()) count += read_switch(value, key);
  sheet_log({"돔보마크 " + std::to_string(count) + "개 위치에 그림 (직경 " + diameter.text + "mm, 여백 " + margin.text +
             "mm)"});
}

}  // namespace quorvane::creating_sheet_nest_pdf
