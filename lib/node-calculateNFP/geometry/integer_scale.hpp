#pragma once
// The one conversion between sheet units and the integer coordinates of the
// cores: a factor, a rounding rule, a range check on the way in, and division
// by the same factor on the way back. Every core that hands coordinates to
// Clipper or to the 32-bit sets takes them through an IntegerScale.
#include <polyclipping/clipper.hpp>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "types.hpp"

namespace nfp {

// Largest coordinate magnitude the 64-bit convolution cores scale to (2^50):
// exact cross products of coordinate differences fit 128 bits, and Clipper
// takes the range.
inline constexpr double kPathRange = 1125899906842624.0;

// Largest scaled coordinate magnitude the greedy placer aims at. Boost.Polygon's
// arbitrary-angle scanline is not reliable near the top of the 32-bit range:
// with coordinates up to ±2.1e8 it crashed, or split a convex no-fit polygon in
// two, for pairs of similar 128- and 200-gons (many parallel edges), while a
// quarter of that range and less gave the right regions. A tenth of it keeps a
// margin and still resolves 1/20000 of the extent.
inline constexpr double kIntegerRange = 214748367.9 / 10;

// How a scaled coordinate becomes an integer. Both rules are symmetric about
// zero, so a ring mirrored after rounding is the mirrored ring rounded.
enum class Rounding {
    towardZero,        // trunc: the integer no-fit cores and both placers
    halfAwayFromZero,  // llround: calculateNFPC2 and the placement check
};

// The integers a scale produces: Clipper's 64-bit paths (beyond ±(2^62 - 1)
// Clipper refuses a path) or the greedy placer's 32-bit points.
enum class IntegerWidth { clipper64, int32 };

// A scaled coordinate outside its integer range (or not finite): the input
// would overflow the integers, so nothing is computed from it.
struct ScaleOverflow : std::range_error {
    using std::range_error::range_error;
};

class IntegerScale {
public:
    // A factor as given.
    static constexpr IntegerScale fixed(double factor, Rounding rounding,
                                        IntegerWidth width = IntegerWidth::clipper64) {
        return IntegerScale(factor, rounding, width);
    }

    // The factor that maps the magnitude `extent` onto `target` (an extent
    // below 1 counts as 1), at most `cap`.
    static constexpr IntegerScale fitting(double extent, double target, Rounding rounding,
                                double cap = std::numeric_limits<double>::infinity(),
                                IntegerWidth width = IntegerWidth::clipper64) {
        return IntegerScale(std::min(cap, target / std::max(1.0, extent)), rounding, width);
    }

    constexpr double factor() const { return factor_; }
    constexpr Rounding rounding() const { return rounding_; }
    // One integer step in sheet units.
    constexpr double step() const { return 1.0 / factor_; }

    // factor · v rounded by the rule; ScaleOverflow outside the width's range.
    ClipperLib::cInt toInt(double v) const {
        const double scaled = factor_ * v;
        const double r = rounding_ == Rounding::towardZero ? std::trunc(scaled) : std::round(scaled);
        if (!(std::fabs(r) <= limit_)) overflow(v);
        return static_cast<ClipperLib::cInt>(r);
    }
    // The same for the 32-bit width, whose range the check has held.
    int32_t toInt32(double v) const { return static_cast<int32_t>(toInt(v)); }

    ClipperLib::IntPoint toInt(Point p) const { return {toInt(p.x), toInt(p.y)}; }
    // The point moved by `shift` first, in sheet units.
    ClipperLib::IntPoint toInt(Point p, Point shift) const { return {toInt(p.x + shift.x), toInt(p.y + shift.y)}; }

    // The way back: the integer as a 64-bit float divided by the factor.
    double toSheet(ClipperLib::cInt v) const { return static_cast<double>(v) / factor_; }
    // The point back, then moved by `shift`.
    Point toSheet(const ClipperLib::IntPoint& p, Point shift = {}) const {
        return {toSheet(p.X) + shift.x, toSheet(p.Y) + shift.y};
    }

private:
    constexpr IntegerScale(double factor, Rounding rounding, IntegerWidth width)
        : factor_(factor), rounding_(rounding), limit_(width == IntegerWidth::int32 ? 2147483647.0 : kClipperLimit) {}

    // The largest double below 2^62: every integer-valued double up to it is
    // within Clipper's ±(2^62 - 1).
    static constexpr double kClipperLimit = 4611686018427387904.0 - 512.0;

    [[noreturn]] void overflow(double v) const;

    double factor_;
    Rounding rounding_;
    double limit_;
};

}  // namespace nfp
