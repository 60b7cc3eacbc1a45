/*
 * Turns cubic curves into chains of chords and measures how far the chords stray.
 * convert_bezier_to_lines walks the commands keeping the current point and the subpath's start,
 * takes points from bezier_point at equal steps and measures each step's middle with
 * point_to_segment_distance. samples_per_curve fixes the count once, before the walk. Coordinates
 * are taken as absolute.
 */
#include "quorvane_tool/mods/simplify_path/bezier_sampling.hpp"

#include <cmath>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/result_sink.hpp"

namespace quorvane::simplify_path {

// The four weights are the cubic Bernstein terms: at t = 0.5 they are 0.125, 0.375, 0.375 and
// 0.125, so x values 0, 0, 10, 10 give 5. At t = 1 the first three are zero, which is why a
// sampled curve ends on p3 without rounding.
Point bezier_point(double t, const Point& p0, const Point& p1, const Point& p2, const Point& p3) {
  const double t1 = 1.0 - t;
  // Terms multiplied out left to right, then summed left to right.
  const double a = t1 * t1 * t1;
  const double b = 3.0 * (t1 * t1) * t;
  const double c = 3.0 * t1 * (t * t);
  const double e = t * t * t;
  double x = a * p0.x;
  x += b * p1.x;
  x += c * p2.x;
  x += e * p3.x;
  double y = a * p0.y;
  y += b * p1.y;
  y += c * p2.y;
  y += e * p3.y;
  return {x, y};
}

double point_to_segment_distance(const Point& p, const Point& a, const Point& b) {
  const double abx = b.x - a.x;
  const double aby = b.y - a.y;
  const double l2 = abx * abx + aby * aby;
  // Guards the division by l2 below when both ends practically coincide.
  if (l2 < 1e-20) return std::hypot(p.x - a.x, p.y - a.y);
  double u = ((p.x - a.x) * abx + (p.y - a.y) * aby) / l2;
  // Clamping keeps the nearest point on the segment: for p (12, 3) and a segment from (0, 0) to
  // (10, 0), u is 1.2, becomes 1, and the distance is that to the end, about 3.61.
  u = std::max(0.0, std::min(1.0, u));
  return std::hypot(p.x - (a.x + u * abx), p.y - (a.y + u * aby));
}

// 4.9 gives 4, 0.7 and negative values give 0, and 25000 gives 10000. The limits are compared as
// doubles before the cast, since casting a double beyond the integer's range is undefined.
std::int64_t samples_per_curve(double num_samples) {
  if (std::isnan(num_samples)) throw ValueError("cannot convert float NaN to integer");
  if (std::isinf(num_samples)) throw ValueError("cannot convert float infinity to integer");
  const double whole = std::trunc(num_samples);
  if (whole >= static_cast<double>(kMaxSamplesPerCurve)) return kMaxSamplesPerCurve;
  if (whole <= 0.0) return 0;
  return static_cast<std::int64_t>(whole);
}

std::pair<Path, double> convert_bezier_to_lines(const Path& commands, double num_samples,
                                                std::vector<double>* chord_slack) {
  const std::int64_t n = samples_per_curve(num_samples);
  Path out;
  out.reserve(commands.size());
  Point current{0.0, 0.0};
  Point start{0.0, 0.0};
  std::size_t curves = 0;
  std::size_t lines = 0;
  std::size_t sampled = 0;
  double max_dev = 0.0;
  for (const PathCommand& c : commands) {
    switch (c.cmd) {
      case 'M':
        if (c.params.size() < 2) throw ValueError("list index out of range");
        current = {c.params[0], c.params[1]};
        start = current;
        out.push_back(c);
        break;
      case 'C': {
        if (c.params.size() < 6) break;
        if (++curves % 1024 == 0) check_interrupt();
        const Point p0 = current;
        const Point p1{c.params[0], c.params[1]};
        const Point p2{c.params[2], c.params[3]};
        const Point p3{c.params[4], c.params[5]};
        // Counted before the curve is sampled, so a path that is too large throws before those
        // lines are stored. At 10000 samples, 100 curves just fit and the next one throws.
        sampled += static_cast<std::size_t>(n);
        if (sampled > kMaxSampledLinesPerPath) {
          throw ValueError("path too large: more than " + std::to_string(kMaxSampledLinesPerPath) +
                           " sampled lines");
        }
        Point prev = p0;
        // Fills in zeros for commands copied since the last curve, so that index k keeps meaning
        // output command k. An M followed by a curve of two samples gives 0 and then the two
        // deviations.
        if (chord_slack) chord_slack->resize(out.size(), 0.0);  // the commands before this curve
        for (std::int64_t i = 1; i <= n; ++i) {
          const Point sample = bezier_point(static_cast<double>(i) / static_cast<double>(n), p0, p1, p2, p3);
          // Half a step back from the sample: with n = 4 and i = 1 the chord ends at t = 0.25 and
          // is measured at 0.125.
          const Point mid =
              bezier_point((static_cast<double>(i) - 0.5) / static_cast<double>(n), p0, p1, p2, p3);
          const double dev = point_to_segment_distance(mid, prev, sample);
          if (dev > max_dev) max_dev = dev;
          prev = sample;
          out.push_back({'L', {sample.x, sample.y}});
          if (chord_slack) chord_slack->push_back(dev);
          ++lines;
        }
        current = p3;
        break;
      }
      case 'L':
        if (c.params.size() < 2) throw ValueError("list index out of range");
        current = {c.params[0], c.params[1]};
        out.push_back(c);
        ++lines;
        break;
      case 'Z':
      case 'z':
        // Closing returns to the subpath's start, so a curve that follows without a new M begins
        // there.
        current = start;
        out.push_back(c);
        break;
      default:
        out.push_back(c);
        break;
    }
  }
  const double average = curves > 0 ? static_cast<double>(lines) / static_cast<double>(curves) : 0.0;
  print_line("베지어 → 직선 변환:");
  print_line("  베지어 곡선: " + std::to_string(curves) + "개");
  print_line("  생성된 직선: " + std::to_string(lines) + "개");
  print_line("  베지어당 평균: " + format_fixed(average, 1) + "개 직선");
  print_line("  최대 chord 편차: " + format_fixed(max_dev, 5) + "px");
  // Adds the zeros for commands after the last curve, so both lists end equally long.
  if (chord_slack) chord_slack->resize(out.size(), 0.0);
  return {std::move(out), max_dev};
}

}  // namespace quorvane::simplify_path
