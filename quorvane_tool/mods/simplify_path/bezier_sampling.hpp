#pragma once
// Cubic curves of a parsed path sampled into line commands, with the chord
// error of the sampling measured.

#include <cstddef>
#include <utility>
#include <vector>

#include "quorvane_tool/mods/simplify_path/path_commands.hpp"
#include "quorvane_tool/mods/simplify_path/simplify_defaults.hpp"
#include "quorvane_tool/geometry/point.hpp"

namespace quorvane::simplify_path {

using geometry::Point;

// Samples per curve are capped here, so a huge request cannot exhaust memory.
inline constexpr std::int64_t kMaxSamplesPerCurve = 10'000;
// Line commands one path may gain from sampling.
inline constexpr std::size_t kMaxSampledLinesPerPath = 1'000'000;

// The point at parameter t of the cubic p0, p1, p2, p3; exactly p3 at t = 1.
Point bezier_point(double t, const Point& p0, const Point& p1, const Point& p2, const Point& p3);

// Distance from p to the closed segment a-b (a point when its squared length
// is below 1e-20).
double point_to_segment_distance(const Point& p, const Point& a, const Point& b);

// The whole number of samples taken for `num_samples`: truncated toward zero,
// at most kMaxSamplesPerCurve. ValueError for NaN or an infinity.
std::int64_t samples_per_curve(double num_samples);

// Replaces every C (of six numbers) by samples_per_curve(num_samples) line
// commands at equal parameter steps and returns the new path with the
// largest distance between the curve and a chord, measured at each chord's
// middle parameter. A C of fewer numbers is dropped. Prints five progress
// lines. ValueError when the path would gain more than
// kMaxSampledLinesPerPath lines.
// `chord_slack`, when given, receives one number per output command: the
// deviation of the chord that command ends (0 for commands not sampled).
std::pair<Path, double> convert_bezier_to_lines(const Path& commands, double num_samples = kDefaultBezierSamples,
                                                std::vector<double>* chord_slack = nullptr);

}  // namespace quorvane::simplify_path
