/*
 * Reads the argument {A, B} of three JavaScript calls into rings, refuses what the geometry cannot
 * take, runs a core and writes its polygons back. Type checks come first, then outline size, then
 * (for calculateNFP) the position of the holes, then the work limit, so a core starts on input
 * that has passed them. The calls differ in their holes: calculateNFP insists that a present
 * `children` is an array, calculateIFP takes a non-array as no holes, and calculateNFPC2 reads
 * bare point lists without holes.
 */
#include "nfp_functions.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "../geometry/clipper_nfp.hpp"
#include "../geometry/inner_fit.hpp"
#include "../geometry/integer_nfp.hpp"
#include "../geometry/primitives.hpp"
#include "js_values.hpp"


namespace nfp::js {
namespace {

// True when the point lies inside the ring or within `tolerance` of its edges.
bool insideOrOn(const Point& p, const PointRing& ring, double tolerance) {
    if (pointInPolygon(p.x, p.y, ring)) return true;
    for (std::size_t i = 0, n = ring.size(); i < n; ++i) {
        const Point& a = ring[i];
        // The index wraps, so the closing edge is tested too: in a ring of 4 points, i = 3 pairs
        // the last point with point 0.
        const Point& b = ring[(i + 1) % n];
        if (pointSegmentDistance(p.x, p.y, a.x, a.y, b.x, b.y) <= tolerance) return true;
    }
    return false;
}

// A hole that leaves its outline is no hole of that polygon: the integer
// engine would subtract nothing there and answer as if the caller had asked
// something else.
void requireHolesInside(const Napi::Env& env, const PolygonInput& polygon, const char* name) {
    // An outline below three points has no inside to test against. The entry point has already
    // refused outlines of one or two points, so this skips the empty one.
    if (polygon.holes.empty() || polygon.outline.size() < 3) return;
    double magnitude = 1.0;
    for (const Point& p : polygon.outline) magnitude = std::max({magnitude, std::fabs(p.x), std::fabs(p.y)});
    // The tolerance grows with the coordinates, as their rounding error does: an outline reaching
    // 5000 allows 5e-6. Magnitude starts at 1, so a tiny outline still gets 1e-9.
    const double tolerance = magnitude * 1e-9;
    for (std::size_t h = 0; h < polygon.holes.size(); ++h) {
        for (const Point& p : polygon.holes[h]) {
            if (!insideOrOn(p, polygon.outline, tolerance)) {
                throw Napi::RangeError::New(env, std::string(name) + ".children[" + std::to_string(h) +
                                                     "]: the hole lies outside its outline");
            }
        }
    }
}

}  // namespace

Napi::Value calculateNFP(const Napi::CallbackInfo& info) {
    const Napi::Env env = info.Env();
    const Fields args(info[0], "");
    const PolygonInput stationary = readPolygonWithRequiredChildren(args.get("A"), "A");
    const PolygonInput moving = readPolygonWithRequiredChildren(args.get("B"), "B");
    requireEmptyOrPolygon(env, stationary.outline, "A");
    requireEmptyOrPolygon(env, moving.outline, "B");
    requireHolesInside(env, stationary, "A");
    requireHolesInside(env, moving, "B");
    requireWorkWithinLimits(env, stationary, moving);
    return writePolygonSetResult(
        env, refusedRingsAsRangeErrors(env, [&] { return computeNfpInteger(stationary, moving); }));
}

Napi::Value calculateNFPC2(const Napi::CallbackInfo& info) {
    const Napi::Env env = info.Env();
    const Fields args(info[0], "");
    Napi::Array a = args.array("A", "an array of {x, y}");
    // Both arrays are type-checked before this shortcut, so a B of the wrong type throws even when
    // A has two points.
    Napi::Array b = args.array("B", "an array of {x, y}");
    // Shorter inputs give the empty result without a point being read.
    if (a.Length() < 3 || b.Length() < 3) return Napi::Array::New(env);
    const PointRing stationary = readPointList(a, "A");
    const PointRing moving = readPointList(b, "B");
    // The empty braces stand for no holes, which lets plain rings go through the same limit check
    // as polygons with holes.
    requireWorkWithinLimits(env, {stationary, {}}, {moving, {}});
    return writePolygonSetResult(
        env, refusedRingsAsRangeErrors(env, [&] { return computeNfpClipper(stationary, moving); }));
}

Napi::Value calculateIFP(const Napi::CallbackInfo& info) {
    const Napi::Env env = info.Env();
    const Fields args(info[0], "");
    const PolygonInput bin = readPolygonWithChildren(args.get("A"), "A");
    const PolygonInput part = readPolygonWithChildren(args.get("B"), "B");
    requireEmptyOrPolygon(env, bin.outline, "A");
    requireEmptyOrPolygon(env, part.outline, "B");
    requireWorkWithinLimits(env, bin, part);
    return writePolygonSetResult(
        env, refusedRingsAsRangeErrors(env, [&] { return computeInnerFitPolygon(bin, part); }));
}

}  // namespace nfp::js
