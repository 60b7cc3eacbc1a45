#pragma once
// Path data of an SVG <path> to closed polygon rings.
//
// The reader knows M, L, C and Z (absolute and relative). Cubics are
// flattened to a flatness tolerance; each subpath is thinned, closed,
// simplified run by run (straight and curve runs with their own tolerances),
// cleared of colinear points and rounded.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/geometry/polyline.hpp"
#include "quorvane_tool/geometry/svg_path.hpp"

namespace quorvane::convert_pdf_svg_flatten {

using geometry::Point;
using geometry::Ring;

// One token of path data: a command letter or a number.
using geometry::PathToken;

// Splits path data in one pass (the shared reader's lenient syntax). A
// number is [+-]?(\d+(\.\d+)?|\.\d+) with an optional exponent
// [eE][+-]?\d+ (so 10-5 is 10 and -5, .5.5 is .5 and .5). Blanks, commas and
// stray characters separate tokens. The SVG commands that the reader does not
// know (H V S Q T A, either case) are a ValueError, so such a path fails
// instead of being misread; other letters separate.
inline std::vector<PathToken> tokenize_path(std::string_view d) { return geometry::tokenize_lenient_path(d); }

// (a + b) / 2, per coordinate.
Point mid(const Point& a, const Point& b);

// Deepest subdivision of one cubic: at most 2^16 pieces, however small `tol`.
inline constexpr int kMaxFlattenDepth = 16;

// Most points that the cubics of one path may flatten to; beyond it the path
// fails (ValueError) instead of exhausting memory.
inline constexpr std::size_t kMaxFlattenedPoints = std::size_t{1} << 22;

// The flattened cubic p0..p3: the end point of every flat piece in order,
// without p0 and ending with p3. A piece is flat when both control points are
// within `tol` (inclusive) of its chord, or when it lies kMaxFlattenDepth
// halvings deep. Non-finite coordinates and a `tol` that is not a positive
// number are a ValueError.
std::vector<Point> flatten_cubic(const Point& p0, const Point& p1, const Point& p2, const Point& p3,
                                 double tol);

// Coordinates are rounded with the core's round_half_even (number_text.hpp).
using ::quorvane::round_half_even;

// The rings of path data `d`, in subpath order: each closed (last point
// equals the first), at least 3 points, coordinates rounded to `decimals`.
// Data that is empty or begins with a number gives no ring. Throws
// ValueError for a command letter where a number is expected ("could not
// convert string to float: 'Z'"), for data that ends inside a pair or group
// ("not enough values to unpack (expected 2, got 1)"), for numbers after a
// close-path with no command, for unknown commands, non-finite coordinates
// and cubics that flatten to more than kMaxFlattenedPoints points in all.
// `rdp_eps_curve` absent means that curve runs use `rdp_eps` as well.
std::vector<Ring> parse_path_to_polys(std::string_view d, double tol_flat, double rdp_eps, double min_seg,
                                      std::int64_t decimals,
                                      std::optional<double> rdp_eps_curve = std::nullopt);

}  // namespace quorvane::convert_pdf_svg_flatten
