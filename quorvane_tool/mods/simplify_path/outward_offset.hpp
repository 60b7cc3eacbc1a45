#pragma once
// Every closed outline of one simplified path pushed outward by a distance.

#include "quorvane_tool/mods/simplify_path/path_commands.hpp"

namespace quorvane::simplify_path {

// The longest subpath offset (after line simplification).
inline constexpr std::size_t kMaxOffsetRingPoints = 50'000;

// Subpaths (M, L and Z/z only; a missing final Z closes too) of three points
// or more are offset by `offset_px` (negative shrinks) one by one, each as
// M, L..., Z per piece, largest piece first; smaller subpaths and subpaths
// the offset consumes come back as M, L..., Z with their own points. An
// offset of 0, or a path without points, returns `commands` unchanged and
// prints nothing; otherwise three progress lines, and "[OffsetWarning]" lines
// on standard error for self-intersections and for several pieces.
// ValueError for a subpath of more than kMaxOffsetRingPoints points.
Path offset_polygon_outward(const Path& commands, double offset_px = 0.5);

}  // namespace quorvane::simplify_path
