/*
 * Picks one outline from a list of SVG path strings and can close it, working on the text alone.
 * One route scores paths by their command letters, drops low scores and paths without a box, then
 * takes the most complex among the near-largest boxes. The other cuts out the stretches from an M
 * to a Z and takes the one with the largest box. The closure check appends a Z when the ends
 * nearly meet, and it also helps the first route tell a closed triangle from an open corner.
 */
#include "quorvane_tool/mods/convert_pdf_svg/cutline_choice.hpp"

#include <algorithm>
#include <cmath>

#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/geometry/svg_path.hpp"

namespace quorvane::convert_pdf_svg {

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The letters that score: the SVG path commands but S and T, either case.
constexpr geometry::PathTokenRules kScoredCommands{"MmLlHhVvCcQqAaZz", geometry::kCorePathNumber};
// The letters that open and close a subpath, either case.
constexpr geometry::PathTokenRules kSubpathEnds{"MmZz", geometry::kCorePathNumber};

// Hands the scored command letters of `d` to `visit` in upper case, in
// order, while it returns true.
template <class Visit>
void visit_scored_commands(std::string_view d, Visit visit) {
  geometry::PathTokenizer tokens(d, kScoredCommands);
  while (const std::optional<geometry::PathToken> t = tokens.next_command()) {
    if (!visit(upper(t->command))) return;
  }
}

// `s` without its trailing white space (Unicode white space, as str.rstrip()).
std::string_view rstrip_space(std::string_view s) {
  // Walks forward because characters may span several bytes; `keep` is the end of the last
  // non-blank one. "M 0 0 Z  " gives 7, and a text of blanks gives an empty view.
  std::size_t keep = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    char32_t cp = next_code_point(s, pos);
    if (!is_unicode_space(cp)) keep = pos;
  }
  return s.substr(0, keep);
}

double box_area(const geometry::Box& b) { return (b.max_x - b.min_x) * (b.max_y - b.min_y); }

// A closed path of three vertices: "M L L Z", or "M L L L" whose last point
// returns to its first. It scores 4, one short of the paths kept, yet it is
// a cut line (a triangular sticker), unlike a lone line or an open corner.
bool closed_triangle(std::string_view d) {
  std::string pattern;
  // Stops at the fifth letter, when neither pattern can match any more.
  visit_scored_commands(d, [&](char up) {
    pattern += up;
    return pattern.size() <= 4;
  });
  if (pattern.size() > 4) return false;
  if (pattern == "MLLZ") return true;
  return pattern == "MLLL" && ensure_closed(d).closed;
}

}  // namespace

PathComplexity calculate_path_complexity(std::string_view d) {
  PathComplexity c;
  std::string pattern;
  visit_scored_commands(d, [&](char up) {
    ++c.command_count;
    if (up == 'C' || up == 'Q' || up == 'A') ++c.curve_count;
    // Holds at most seven letters, however long the path. The comparison below runs only for six
    // commands or fewer, when the pattern is complete.
    if (pattern.size() <= 6) pattern += up;
    return true;
  });
  if (c.command_count <= 6) {
    c.is_simple_rect = pattern == "MLLLZ" || pattern == "MLLLLZ" || pattern == "MLLLHZ" ||
                       pattern == "MLHVHZ";
  }
  // A curve weighs four in all, one as a command and three as a curve. M C Z scores 3 + 3 = 6 and
  // M L L L Z scores 5, so both reach the 5 that pick_cutline_path asks for; M L L scores 3 and
  // does not.
  c.complexity_score = c.curve_count * 3 + c.command_count;
  return c;
}

std::optional<std::string> pick_cutline_path(const std::vector<std::string>& paths,
                                             double /*page_width*/, double /*page_height*/) {
  struct Candidate {
    const std::string* path;
    double area;
    int complexity;
  };
  std::vector<Candidate> candidates;
  for (const std::string& d : paths) {
    std::optional<geometry::Box> box = bbox_from_d_strings(d);
    if (!box) continue;
    double area = box_area(*box);
    int score = calculate_path_complexity(d).complexity_score;
    if (score < 5 && !closed_triangle(d)) continue;
    candidates.push_back({&d, area, score});
  }
  if (candidates.empty()) return std::nullopt;

  double max_area = candidates.front().area;
  for (const Candidate& c : candidates) max_area = std::max(max_area, c.area);
  // With areas 100, 96 and 90 the threshold is 95: the third drops out, and complexity alone
  // decides between the other two.
  const double threshold = max_area * 0.95;

  const Candidate* best = nullptr;
  for (const Candidate& c : candidates) {
    // The negated test also drops a NaN area. If the first candidate's area is NaN, max_area stays
    // NaN, nothing passes and `best` remains null.
    if (!(c.area >= threshold)) continue;
    if (!best || c.complexity > best->complexity) best = &c;
  }
  if (!best) return std::nullopt;
  return *best->path;
}

std::optional<geometry::Box> bbox_of_subpath(std::string_view dsub) {
  std::string text(dsub);
  // Blanks in place of letters also part glued text: "M0 0L10 5Z" yields 0, 0, 10, 5, so xs are 0
  // and 10, ys 0 and 5. Control points of a C count too, so the box may reach beyond the curve.
  for (char& ch : text) {
    if (ch == 'M' || ch == 'L' || ch == 'C' || ch == 'Z') ch = ' ';
  }
  std::vector<double> xs, ys;
  std::size_t pos = 0;
  std::size_t piece_begin = std::string::npos;
  std::size_t count = 0;
  auto take_piece = [&](std::size_t end) {
    if (piece_begin == std::string::npos) return;
    if (auto v = parse_decimal(std::string_view(text).substr(piece_begin, end - piece_begin))) {
      (count % 2 == 0 ? xs : ys).push_back(*v);
      // Advances only for pieces that parse, so a letter left standing alone does not swap x and y
      // after it.
      ++count;
    }
    piece_begin = std::string::npos;
  };
  while (pos < text.size()) {
    std::size_t at = pos;
    char32_t cp = next_code_point(text, pos);
    if (is_unicode_space(cp)) {
      take_piece(at);
    } else if (piece_begin == std::string::npos) {
      piece_begin = at;
    }
  }
  take_piece(text.size());
  if (xs.empty() || ys.empty()) return std::nullopt;
  return geometry::Box{*std::min_element(xs.begin(), xs.end()), *std::min_element(ys.begin(), ys.end()),
                 *std::max_element(xs.begin(), xs.end()), *std::max_element(ys.begin(), ys.end())};
}

std::string pick_outermost_closed_path(const std::vector<std::string>& paths) {
  std::optional<std::string_view> best;
  // Lies below the area of a flat box, which is 0, so a flat subpath can still be chosen.
  double best_area = -1.0;
  for (const std::string& d : paths) {
    std::size_t open = std::string::npos;  // the M that may start a closed subpath
    geometry::PathTokenizer tokens(d, kSubpathEnds);
    while (const std::optional<geometry::PathToken> t = tokens.next_command()) {
      const char c = t->command;
      if (c == 'M' || c == 'm') {
        // A later M replaces the pending one: in "M 0 0 M 5 5 L 9 5 L 9 9 Z" the subpath starts at
        // the second M, and its area is 4 * 4 = 16.
        open = t->begin;
      } else if ((c == 'Z' || c == 'z') && open != std::string::npos) {
        std::string_view sub = std::string_view(d).substr(open, t->end - open);
        open = std::string::npos;
        std::optional<geometry::Box> box = bbox_of_subpath(sub);
        if (!box) continue;
        double area = box_area(*box);
        if (area > best_area) {
          best_area = area;
          best = sub;
        }
      }
    }
  }
  if (best) return std::string(*best);
  if (!paths.empty()) return paths.front();
  return std::string();
}

ClosureResult ensure_closed(std::string_view d, double rel_tol) {
  if (d.empty()) return {std::string(d), false};
  std::string_view trimmed = rstrip_space(d);
  if (!trimmed.empty() && (trimmed.back() == 'Z' || trimmed.back() == 'z')) {
    return {std::string(d), true};
  }
  std::vector<double> nums = scan_numbers(d);
  // Two points need four numbers. The first and last pairs stand for the start and end, which
  // presumes absolute coordinates and a last command that ends in x y.
  if (nums.size() < 4) return {std::string(d), false};
  const double sx = nums[0], sy = nums[1];
  const double ex = nums[nums.size() - 2], ey = nums[nums.size() - 1];
  const double gap = std::sqrt((sx - ex) * (sx - ex) + (sy - ey) * (sy - ey));
  double diagonal = 0.0;
  if (std::optional<geometry::Box> box = bbox_from_d_strings(d)) {
    const double w = box->max_x - box->min_x, h = box->max_y - box->min_y;
    diagonal = std::sqrt(w * w + h * h);
  }
  // A 30 by 40 box has diagonal 50, so a rel_tol of 0.01 closes gaps up to 0.5. Without a box the
  // diagonal is 0 and only the 1e-6 floor applies.
  const double tolerance = std::max(1e-06, rel_tol * diagonal);
  if (gap <= tolerance) return {std::string(trimmed) + " Z", true};
  return {std::string(d), false};
}

}  // namespace quorvane::convert_pdf_svg
