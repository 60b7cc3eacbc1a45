// The one conversion between sheet units and the cores' integers: its two
// rounding rules, its range check and its way back.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "geometry/integer_scale.hpp"

namespace nfp {
namespace {

TEST(IntegerScale, EachRuleRoundsBothSignsAlike) {
    // Factor 4 keeps every product exact, so each case is the rule alone.
    struct Case { double v; ClipperLib::cInt towardZero, halfAway; };
    const Case cases[] = {
        {0.625, 2, 3},  {-0.625, -2, -3},   // x.5: truncated, or away from zero
        {0.6, 2, 2},    {-0.6, -2, -2},     // 2.4
        {0.7, 2, 3},    {-0.7, -2, -3},     // 2.8
        {0.125, 0, 1},  {-0.125, 0, -1},    // 0.5 either side of zero
        {0.1, 0, 0},    {-0.1, 0, 0},
        {-0.0, 0, 0},   {1e9, 4000000000, 4000000000},
    };
    const IntegerScale trunc = IntegerScale::fixed(4, Rounding::towardZero);
    const IntegerScale nearest = IntegerScale::fixed(4, Rounding::halfAwayFromZero);
    for (const Case& c : cases) {
        EXPECT_EQ(trunc.toInt(c.v), c.towardZero) << c.v;
        EXPECT_EQ(nearest.toInt(c.v), c.halfAway) << c.v;
        // A ring mirrored after rounding equals the mirrored ring rounded.
        EXPECT_EQ(trunc.toInt(-c.v), -trunc.toInt(c.v)) << c.v;
        EXPECT_EQ(nearest.toInt(-c.v), -nearest.toInt(c.v)) << c.v;
    }
}

TEST(IntegerScale, FittingMapsTheExtentOntoTheTarget) {
    struct Case { double extent, target, cap, factor; };
    const Case cases[] = {
        {130, kPathRange, INFINITY, kPathRange / 130},
        {0.25, kPathRange, INFINITY, kPathRange},  // an extent below 1 counts as 1
        {0, kIntegerRange, 1e7, 1e7},              // capped for small sheets
        {100, kIntegerRange, 1e7, kIntegerRange / 100},
        {1e10, 1e17, 1e7, 1e7},
        {2e10, 1e17, 1e7, 5e6},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IntegerScale::fitting(c.extent, c.target, Rounding::towardZero, c.cap).factor(), c.factor)
            << c.extent;
    }
}

TEST(IntegerScale, ValuesPastTheIntegerRangeAreRefused) {
    // Before the check a fixed scale turned such values into whatever the
    // conversion of an out-of-range double gave (undefined behaviour).
    const IntegerScale wide = IntegerScale::fixed(1e7, Rounding::towardZero);
    EXPECT_NO_THROW(wide.toInt(4e11));
    EXPECT_THROW(wide.toInt(1e12), ScaleOverflow);  // past Clipper's ±(2^62 - 1)
    EXPECT_THROW(wide.toInt(-1e12), ScaleOverflow);
    EXPECT_THROW(wide.toInt(std::numeric_limits<double>::quiet_NaN()), ScaleOverflow);
    EXPECT_THROW(wide.toInt(INFINITY), ScaleOverflow);
    const IntegerScale unit = IntegerScale::fixed(1, Rounding::halfAwayFromZero);
    EXPECT_EQ(unit.toInt(4611686018427387904.0 - 512.0), 4611686018427387392);
    EXPECT_THROW(unit.toInt(4611686018427387904.0), ScaleOverflow);

    const IntegerScale narrow = IntegerScale::fixed(1, Rounding::towardZero, IntegerWidth::int32);
    EXPECT_EQ(narrow.toInt32(2147483647.9), 2147483647);
    EXPECT_EQ(narrow.toInt32(-2147483647.9), -2147483647);
    EXPECT_THROW(narrow.toInt32(2147483648.0), ScaleOverflow);
    EXPECT_THROW(narrow.toInt32(-2147483649.0), ScaleOverflow);
    try {
        narrow.toInt32(3e9);
        FAIL();
    } catch (const ScaleOverflow& e) {
        EXPECT_STREQ(e.what(), "the coordinate 3e+09 times the integer scale 1 leaves the integer range");
    }
}

TEST(IntegerScale, TheWayBackDividesThenShifts) {
    const IntegerScale scale = IntegerScale::fitting(12, kPathRange, Rounding::towardZero);
    const Point shift{2.5, -7.25};
    for (const Point p : {Point{10, 10}, Point{-2, 3.3}, Point{1e-9, -0.1}}) {
        const ClipperLib::IntPoint i = scale.toInt(p);
        const Point back = scale.toSheet(i, shift);
        EXPECT_EQ(back.x, static_cast<double>(i.X) / scale.factor() + shift.x);
        EXPECT_EQ(back.y, static_cast<double>(i.Y) / scale.factor() + shift.y);
        EXPECT_NEAR(back.x - shift.x, p.x, scale.step());
        EXPECT_NEAR(back.y - shift.y, p.y, scale.step());
    }
    // Moved first, then scaled: the placers' no-fit vertices at a translation.
    const IntegerScale fixed = IntegerScale::fixed(1e7, Rounding::towardZero);
    const ClipperLib::IntPoint moved = fixed.toInt({0.25, -0.25}, {1, 1});
    EXPECT_EQ(moved.X, 12500000);
    EXPECT_EQ(moved.Y, 7500000);
}

}  // namespace
}  // namespace nfp
