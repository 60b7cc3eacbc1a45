/*
 * Flattens a path's curves into lines, then thins the lines within a tolerance, either as plain
 * runs or as closed rings whose outline must not shrink. Both thinnings walk the commands once,
 * gather a move and the lines after it into a run, and flush that run at the next move, at a close
 * and at the end. The two-stage functions feed the sampled lines straight into the thinning. The
 * outward one also passes on each chord's deviation, matched to its command by index, so the list
 * of lines must not be reordered between the stages.
 */
#include "quorvane_tool/mods/simplify_path/line_simplify.hpp"

#include <cmath>
#include <optional>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/interruptible.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/geometry/outward_thinning.hpp"
#include "quorvane_tool/geometry/polyline.hpp"
#include "quorvane_tool/mods/simplify_path/bezier_sampling.hpp"

namespace quorvane::simplify_path {

namespace {

// The statistics lines of a thinning, when the path had lines.
void print_line_statistics(std::size_t original, std::size_t simplified) {
  // Also keeps the division below from having a zero divisor.
  if (original == 0) return;
  // For example, 200 lines thinned to 50 give (1 - 0.25) * 100 = 75.0%.
  const double reduction = (1.0 - static_cast<double>(simplified) / static_cast<double>(original)) * 100.0;
  print_line("직선 단순화:");
  print_line("  원본 직선: " + std::to_string(original) + "개");
  print_line("  단순화 후: " + std::to_string(simplified) + "개");
  print_line("  감소율: " + format_fixed(reduction, 1) + "%");
}

}  // namespace

void check_line_epsilon(double epsilon) {
  // Written as a negated comparison so that NaN, which compares false, is refused too.
  if (!(epsilon >= 0.0)) {
    throw ValueError("line_epsilon must be 0 or more, not " + format_float(epsilon));
  }
}

std::vector<Point> douglas_peucker(const std::vector<Point>& points, double epsilon) {
  check_line_epsilon(epsilon);
  // The interrupt is polled and the work capped: a crafted run of millions
  // of points can make the splitting quadratic.
  WorkBudget budget(kMaxLineSimplifyWork, "line simplification too costly: the path has too many points");
  // The budget lives for this call, so simplify_lines gives every run a fresh one.
  return geometry::rdp(points, epsilon, [&budget](std::size_t n) { budget.spend(n); });
}

Path simplify_lines(const Path& commands, double epsilon) {
  // Checked here as well, because a path without a run of three points never reaches
  // douglas_peucker.
  check_line_epsilon(epsilon);
  Path out;
  out.reserve(commands.size());
  std::vector<Point> run;
  Point start{0.0, 0.0};
  std::size_t original = 0;
  std::size_t simplified = 0;
  auto point_of = [](const PathCommand& c) {
    if (c.params.size() < 2) throw ValueError("list index out of range");
    return Point{c.params[0], c.params[1]};
  };
  // Lines for the kept points from the second on, leaving out the last
  // `drop_tail` of them.
  auto write_run = [&](std::size_t drop_tail) {
    check_interrupt();
    const std::vector<Point> kept = douglas_peucker(run, epsilon);
    // Starts at 1 because the run's first point is already written by its move. With 5 kept
    // points, a drop_tail of 1 writes points 1 to 3.
    for (std::size_t k = 1; k + drop_tail < kept.size(); ++k) {
      out.push_back({'L', {kept[k].x, kept[k].y}});
      ++simplified;
    }
  };
  for (const PathCommand& c : commands) {
    if (c.cmd == 'M') {
      // The previous run must go out before the new move, or its lines would follow the wrong one.
      if (run.size() > 2) write_run(0);
      run.assign(1, point_of(c));
      start = run.front();
      out.push_back(c);
    } else if (c.cmd == 'L') {
      run.push_back(point_of(c));
      ++original;
    } else if (c.cmd == 'Z' || c.cmd == 'z') {
      if (run.size() > 2) {
        // Adding the start lets the closing edge take part in the thinning: a square of 4 points
        // is thinned as 5.
        run.push_back(start);
        // The close returns to the start: the last kept point is not written.
        write_run(1);
      }
      out.push_back(c);
      // An emptied run keeps the flush after the loop from writing it a second time.
      run.clear();
    } else {
      out.push_back(c);
    }
  }
  if (run.size() > 2) write_run(0);
  print_line_statistics(original, simplified);
  return out;
}

Path simplify_lines_outward(const Path& commands, const std::vector<double>& chord_slack, double epsilon) {
  check_line_epsilon(epsilon);
  Path out;
  out.reserve(commands.size());
  std::vector<Point> run;
  std::vector<double> end_slack;  // of the chord ending at each run point
  std::size_t original = 0;
  std::size_t simplified = 0;
  auto point_of = [](const PathCommand& c) {
    if (c.params.size() < 2) throw ValueError("list index out of range");
    return Point{c.params[0], c.params[1]};
  };
  // One budget for all runs of the path, unlike in simplify_lines.
  WorkBudget budget(kMaxLineSimplifyWork, "line simplification too costly: the path has too many points");
  auto write_run = [&] {
    check_interrupt();
    geometry::OutwardThinning t;
    t.epsilon = epsilon;
    t.on_work = [&budget](std::size_t n) { budget.spend(n); };
    // The ring's slack i belongs to its chord from point i to point i + 1.
    t.slack.assign(run.size(), 0.0);
    // Slack is recorded at a chord's end but wanted at its start, hence the shift by one:
    // end_slack {0, 0.2, 0.1} becomes {0.2, 0.1, 0}. The last entry stays 0 for the implied
    // closing edge.
    for (std::size_t i = 0; i + 1 < run.size(); ++i) t.slack[i] = end_slack[i + 1];
    const std::vector<Point> kept = geometry::thin_ring_outward(run, t);
    // A ring that ends on its first point has that repeat left out: 5 kept points then give a move
    // and 3 lines.
    const bool repeats = kept.size() > 1 && kept.front() == kept.back();
    out.push_back({'M', {kept[0].x, kept[0].y}});
    for (std::size_t k = 1; k + (repeats ? 1 : 0) < kept.size(); ++k) {
      out.push_back({'L', {kept[k].x, kept[k].y}});
      ++simplified;
    }
  };
  // A run's move waits until the run is written: the thinned ring starts
  // where its construction puts it.
  std::optional<PathCommand> pending_move;
  // Calling this twice in a row is harmless: after a close, the next move finds an empty run and
  // no pending move, and nothing is written.
  auto end_run = [&] {
    if (run.size() > 2) {
      write_run();
    } else if (pending_move) {
      out.push_back(*pending_move);
    }
    pending_move.reset();
    run.clear();
    end_slack.clear();
  };
  for (std::size_t k = 0; k < commands.size(); ++k) {
    const PathCommand& c = commands[k];
    // Commands without an entry count as exact lines.
    const double slack = k < chord_slack.size() ? chord_slack[k] : 0.0;
    if (c.cmd == 'M') {
      end_run();
      run.assign(1, point_of(c));
      end_slack.assign(1, 0.0);
      pending_move = c;
    } else if (c.cmd == 'L') {
      run.push_back(point_of(c));
      end_slack.push_back(slack);
      ++original;
    } else if (c.cmd == 'Z' || c.cmd == 'z') {
      end_run();
      out.push_back(c);
    } else {
      out.push_back(c);
    }
  }
  end_run();
  print_line_statistics(original, simplified);
  return out;
}

// The returned deviation is that of the curve sampling alone; what the thinning adds is not in it.
std::pair<Path, double> simplify_path_commands_outward(const Path& commands, double bezier_samples,
                                                       double line_epsilon) {
  print_line("");
  print_line("[1단계] 베지어 → 직선 변환");
  std::vector<double> slack;
  auto [lines, max_chord_dev] = convert_bezier_to_lines(commands, bezier_samples, &slack);
  print_line("");
  print_line("[2단계] 직선 단순화");
  return {simplify_lines_outward(lines, slack, line_epsilon), max_chord_dev};
}

std::pair<Path, double> simplify_path_commands(const Path& commands, double bezier_samples,
                                               double line_epsilon) {
  print_line("");
  print_line("[1단계] 베지어 → 직선 변환");
  auto [lines, max_chord_dev] = convert_bezier_to_lines(commands, bezier_samples);
  print_line("");
  print_line("[2단계] 직선 단순화");
  return {simplify_lines(lines, line_epsilon), max_chord_dev};
}

}  // namespace quorvane::simplify_path
