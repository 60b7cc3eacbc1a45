// simplify_path through the daemon on cut lines whose thinning once cut into
// them: a point near the line through a kept chord but beyond the chord's
// end. Every polygon written must hold every point of its cut line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quorvane_tool/core/file_read.hpp"
#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/geometry/polyline.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using geometry::Point;
using geometry::Ring;

// The points of the first <polygon> of an SVG text.
Ring first_polygon(const std::string& svg) {
  Ring ring;
  const auto at = svg.find("points=\"");
  // The empty ring is caught by the caller's check for at least three points.
  if (at == std::string::npos) return ring;
  // The 8 is the length of the attribute name with its equals sign and opening quote.
  const std::string text = svg.substr(at + 8, svg.find('"', at + 8) - at - 8);
  std::size_t pos = 0;
  while (pos < text.size()) {
    // The last pair has no space after it; npos is then cut down to the end of the text.
    const std::size_t end = std::min(text.find(' ', pos), text.size());
    const std::string pair = text.substr(pos, end - pos);
    const std::size_t comma = pair.find(',');
    // Pieces without a comma are skipped, so doubled spaces do no harm.
    if (comma != std::string::npos) ring.push_back({std::stod(pair.substr(0, comma)), std::stod(pair.substr(comma + 1))});
    pos = end + 1;
  }
  return ring;
}

// Zero for a point inside, otherwise the distance to the nearest edge, so a point on the boundary
// comes out as 0 either way.
double outside_by(const Point& p, const Ring& r) {
  if (geometry::inside_even_odd(p, r)) return 0;
  double best = 1e300;
  for (std::size_t i = 0, j = r.size() - 1; i < r.size(); j = i++)
    best = std::min(best, geometry::distance_to_segment(p, r[j], r[i]));
  return best;
}

TEST(OutwardThinningE2E, SimplifyPathHoldsEveryCutLineVertex) {
  struct Case {
    std::string name;
    double scale;
    Json line_epsilon;  // null: the default
  };
  const std::vector<Case> cases = {{"x 0.2 at the default line_epsilon", 0.2, nullptr},
                                   {"x 1 at line_epsilon 0.5", 1.0, 0.5},
                                   {"x 40 at line_epsilon 2", 40.0, 2.0}};
  // The vertex (6, 4) lies only about 0.07 from the line through (6, 5) and (4, 34), but it is
  // beyond the end of that chord and 1 away from the chord itself. A test against the endless line
  // would drop it and cut the corner off.
  const Ring cut = {{6, 5}, {6, 4}, {4, 34}, {19, 14}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir hot;
    const fs::path dir = hot.path() / "queued" / "0123456789abcdef0123456789abc711" / "derived" / "svg";
    fs::create_directories(dir);
    Ring scaled;
    std::string d;
    for (const Point& p : cut) {
      scaled.push_back({p.x * c.scale, p.y * c.scale});
      d += (d.empty() ? "M " : " L ") + std::to_string(p.x * c.scale) + " " + std::to_string(p.y * c.scale);
    }
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // daemon starts.
    std::ofstream(dir / "cut.svg") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1000 1400\">\n"
                                      "  <path d=\""
                                   << d << " Z\"/>\n</svg>\n";
    Json args = {{"type", "simplify_path"}, {"hotfolder", hot.path().string()}};
    // Left out of the request when null, so that the daemon's own default applies.
    if (!c.line_epsilon.is_null()) args["line_epsilon"] = c.line_epsilon;
    const ToolRun run = run_tool({"daemon"}, convert_request("s", args));
    // A failed run ends the whole test, as the polygon read next would mean nothing.
    ASSERT_NE(run.out.find("\"exit_code\": 0"), std::string::npos) << run.out << run.err;
    const Ring polygon = first_polygon(read_file(dir / "cut_flattened.svg"));
    ASSERT_GE(polygon.size(), 3u) << run.out;
    // Coordinates are written with three decimals.
    for (const Point& p : scaled) EXPECT_LE(outside_by(p, polygon), 1e-3) << p.x << "," << p.y;
  }
}

}  // namespace
}  // namespace quorvane::testing
