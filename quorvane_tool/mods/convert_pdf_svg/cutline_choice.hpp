#pragma once
// Choosing a page's cut line among the paths extracted from its cut-line
// layer, and making sure it is one closed loop.
//
// Merge mode "cutline": `pick_cutline_path`, then `ensure_closed`.
// Merge mode "outer": `pick_outermost_closed_path`.
// All are pure functions of path data strings (see path_text.hpp); none
// logs, and "nothing found" is a value, never an error.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane_tool/mods/convert_pdf_svg/path_text.hpp"

namespace quorvane::convert_pdf_svg {

struct PathComplexity {
  int curve_count = 0;     // letters C, Q, A in either case
  int command_count = 0;   // letters M, L, C, Q, A, H, V, Z in either case
  bool is_simple_rect = false;  // letters spell MLLLZ, MLLLLZ, MLLLHZ or MLHVHZ
  int complexity_score = 0;     // curve_count * 3 + command_count
  bool operator==(const PathComplexity&) const = default;
};

// Scores `d` by its command letters only; numbers and other letters count nothing.
PathComplexity calculate_path_complexity(std::string_view d);

// The cut line among `paths`: paths without a box or scoring below 5 are
// dropped, except a closed path of three vertices (a triangle); of those
// whose box area reaches 95 % of the largest, the most complex (the first
// among equals). Returned exactly as it stood in `paths`;
// nullopt when none qualifies. The page size does not influence the choice.
std::optional<std::string> pick_cutline_path(const std::vector<std::string>& paths,
                                             double page_width, double page_height);

// The box of one closed subpath's text: upper-case M, L, C, Z become blanks,
// the blank-separated pieces that read whole as numbers alternate x, y.
// nullopt without an x or a y.
std::optional<geometry::Box> bbox_of_subpath(std::string_view dsub);

// The closed subpath (an M or m up to the nearest Z or z, no M or m between)
// with the largest box area over all `paths`, the earliest among equals, as
// its exact text. Without any: the first path unchanged, or "" for no paths.
std::string pick_outermost_closed_path(const std::vector<std::string>& paths);

struct ClosureResult {
  std::string d;
  bool closed = false;
  bool operator==(const ClosureResult&) const = default;
};

// Whether `d` is a closed loop: true when it ends in Z (either case), or
// when its first and last points lie within max(1e-6, rel_tol * box
// diagonal) of each other, in which case " Z" is appended after removing
// trailing blanks. Otherwise `d` comes back unchanged with false.
ClosureResult ensure_closed(std::string_view d, double rel_tol = 0.01);

}  // namespace quorvane::convert_pdf_svg
