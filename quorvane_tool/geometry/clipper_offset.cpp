/*
 * Converts a ring to integer coordinates, lets Clipper untangle and offset it, and converts the
 * pieces back. Points and distance go through the same scaling, and the range check there throws
 * before Clipper sees any data. The result keeps the piece order by area separate from Clipper's
 * own output, which is only read.
 */
#include "quorvane_tool/geometry/clipper_offset.hpp"

#include <polyclipping/clipper.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json_writer.hpp"

namespace quorvane::geometry {

namespace {

// Room left below Clipper's range for the offset to grow into.
constexpr double kMaxScaled = 1e15;

ClipperLib::cInt scaled(double v, double scale) {
  const double s = v * scale;
  // Written as a negated comparison so that NaN, for which every comparison is false, is refused
  // too.
  if (!(std::fabs(s) <= kMaxScaled)) {
    throw ValueError("coordinate out of range for the polygon offset: " + format_float(v));
  }
  // With scale 10000, 1.23456 becomes 12345 and -1.23456 becomes -12345. A distance of 0.00005
  // becomes 0.
  return static_cast<ClipperLib::cInt>(s);  // truncation toward zero
}

}  // namespace

MiterOffsetResult offset_ring_miter(const std::vector<Point>& ring, double distance,
                                    const MiterOffsetSettings& settings) {
  ClipperLib::Path path;
  path.reserve(ring.size());
  for (const Point& p : ring) path.emplace_back(scaled(p.x, settings.scale), scaled(p.y, settings.scale));
  const ClipperLib::cInt delta = scaled(distance, settings.scale);

  ClipperLib::Paths simple;
  ClipperLib::SimplifyPolygons(ClipperLib::Paths{path}, simple, ClipperLib::pftNonZero);
  // A ring that simplifies to nothing, such as one without area, is offset as it stands;
  // simple_polygons is then 1, not 0.
  if (simple.empty()) simple.push_back(path);

  ClipperLib::ClipperOffset offset(settings.miter_limit);
  offset.AddPaths(simple, ClipperLib::jtMiter, ClipperLib::etClosedPolygon);
  ClipperLib::Paths solution;
  offset.Execute(solution, static_cast<double>(delta));

  std::vector<double> areas;
  areas.reserve(solution.size());
  // Clipper gives holes a negative area, so the sign is dropped to rank them by size among the
  // outlines.
  for (const ClipperLib::Path& piece : solution) areas.push_back(std::fabs(ClipperLib::Area(piece)));
  std::vector<std::size_t> order(solution.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorts indices rather than the paths themselves; stability keeps ties in Clipper's order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return areas[a] > areas[b]; });

  MiterOffsetResult result;
  result.simple_polygons = simple.size();
  result.pieces.reserve(solution.size());
  for (std::size_t k : order) {
    std::vector<Point> piece;
    piece.reserve(solution[k].size());
    for (const ClipperLib::IntPoint& p : solution[k]) {
      piece.push_back({static_cast<double>(p.X) / settings.scale, static_cast<double>(p.Y) / settings.scale});
    }
    result.pieces.push_back(std::move(piece));
  }
  return result;
}

}  // namespace quorvane::geometry
