#pragma once
// JavaScript values to plain geometry records and back. Every read goes
// through node-addon-api, so a value of the wrong type throws the runtime's
// own error (TypeError for a missing number or object, Error for a missing
// array); the readers add the checks the geometry needs on top.
#include <napi.h>

#include <string>

#include "../geometry/integer_polygon.hpp"
#include "../geometry/types.hpp"

namespace nfp::js {

// Largest coordinate magnitude the add-on accepts (1e10 sheet units): every
// integer scale in the add-on stays inside its integer range below it.
inline constexpr double kMaxCoordinate = 1e10;

// `value` as an array (Error "An array was expected" otherwise) and its length.
Napi::Array requireArray(Napi::Value value);

// The number under `key` of `object`; TypeError when it is not a number.
double getNumber(Napi::Value object, const char* key);
int32_t getInt32(Napi::Value object, const char* key);
bool getBool(Napi::Value object, const char* key);
std::string getString(Napi::Value object, const char* key);

// Throws a RangeError unless v is finite and within ±kMaxCoordinate.
double checkCoordinate(const Napi::Env& env, double v);

// A point list: length, then per element its x and y.
PointRing readPointList(Napi::Value list);

// A list of point lists (holes, no-fit rings): length, then each list.
std::vector<PointRing> readPolygonList(Napi::Value list);

// A polygon with holes. calculateIFP's rule: `children` read with a plain
// get; undefined, null or any non-array value means no holes.
PolygonInput readPolygonWithChildren(Napi::Value value);

// calculateNFP's rule: a `children` property that is present must be an array.
PolygonInput readPolygonWithRequiredChildren(Napi::Value value);

// RangeError unless the outline is empty or has at least three points.
void requireEmptyOrPolygon(const Napi::Env& env, const PointRing& outline, const char* name);

// Runs a geometry core, turning a ring the integer engine refuses into a
// RangeError.
template <typename Core>
auto refusedRingsAsRangeErrors(const Napi::Env& env, Core core) -> decltype(core()) {
    try {
        return core();
    } catch (const InvalidPolygon& e) {
        throw Napi::RangeError::New(env, e.what());
    }
}

Napi::Object writePoint(const Napi::Env& env, Point p);
Napi::Array writePointList(const Napi::Env& env, const PointRing& ring);

// One array per polygon, each carrying its holes as `children` (always set).
Napi::Array writePolygonSetResult(const Napi::Env& env, const PolygonSetResult& result);

}  // namespace nfp::js
