#pragma once
// Line runs of a path thinned with Douglas-Peucker, and the two-stage
// simplification (curve sampling, then thinning) of one path.

#include <utility>
#include <vector>

#include "quorvane_tool/mods/simplify_path/path_commands.hpp"
#include "quorvane_tool/mods/simplify_path/simplify_defaults.hpp"
#include "quorvane_tool/geometry/point.hpp"

namespace quorvane::simplify_path {

using geometry::Point;

// Keeps the ends and every split point farther than `epsilon` (strictly)
// from its chord; a chord of no length measures straight distance from the
// first point. ValueError for a negative or NaN epsilon, for which the
// splitting would not end, and when the distances measured would pass
// kMaxLineSimplifyWork.
inline constexpr std::size_t kMaxLineSimplifyWork = 500'000'000;
std::vector<Point> douglas_peucker(const std::vector<Point>& points, double epsilon = kDefaultLineEpsilon);

// Thins each run (a move's point and the ends of its following lines, plus the
// subpath start at a close) of three or more points; moves, closes and other
// commands stay where they are. Prints the line statistics when the path had
// lines.
Path simplify_lines(const Path& commands, double epsilon = kDefaultLineEpsilon);

// Both stages with their step headers: convert_bezier_to_lines, then
// simplify_lines. Returns the path and the maximum chord deviation.
std::pair<Path, double> simplify_path_commands(const Path& commands,
                                               double bezier_samples = kDefaultBezierSamples,
                                               double line_epsilon = kDefaultLineEpsilon);

// The polygon form of simplify_lines, for outlines that must not shrink:
// each run is a closed outline (closing edge implied, close or not) thinned
// so that the result holds it (geometry::thin_ring_outward with `epsilon`
// and each line's `chord_slack` entry). A run becomes its move, a
// line for every further point of the thinned ring and its close, when it
// had one. `chord_slack`: one entry per command, or empty.
Path simplify_lines_outward(const Path& commands, const std::vector<double>& chord_slack, double epsilon);

// Both stages for a polygon: convert_bezier_to_lines, then
// simplify_lines_outward with the sampling's chord deviations, under the same
// step headers as simplify_path_commands.
std::pair<Path, double> simplify_path_commands_outward(const Path& commands, double bezier_samples,
                                                       double line_epsilon);

// ValueError unless `epsilon` is a number of at least 0.
void check_line_epsilon(double epsilon);

}  // namespace quorvane::simplify_path
