#pragma once
// JavaScript values to plain geometry records and back. Every read is checked
// here first, so a value of the wrong type throws an error that names the
// argument and field it came from (`paths[3].polygon: an array of {x, y} was
// expected`): a TypeError for a missing number, string, boolean or object, a
// plain Error for a missing array. The readers add the range checks the
// geometry needs on top.
#include <napi.h>

#include <optional>
#include <string>
#include <vector>

#include "../geometry/convolution.hpp"
#include "../geometry/types.hpp"

namespace nfp::js {

// Largest coordinate magnitude the add-on accepts (1e10 sheet units): every
// integer scale in the add-on stays inside its integer range below it.
inline constexpr double kMaxCoordinate = 1e10;

// "a.b", "a[3]"; the empty path is the call's argument itself.
std::string fieldPath(const std::string& path, const char* key);
std::string indexPath(const std::string& path, uint32_t index);

[[noreturn]] void throwTypeError(const Napi::Env& env, const std::string& path, const char* expected);
[[noreturn]] void throwArrayError(const Napi::Env& env, const std::string& path, const char* expected);
[[noreturn]] void throwRangeError(const Napi::Env& env, const std::string& path, const std::string& text);

// Each reader checks the value's type and names `path` when it is wrong.
Napi::Object requireObject(Napi::Value value, const std::string& path);
Napi::Array requireArray(Napi::Value value, const std::string& path, const char* expected = "an array");
double requireNumber(Napi::Value value, const std::string& path);
int32_t requireInt32(Napi::Value value, const std::string& path);

// Throws a RangeError naming `path` unless v is finite and within ±kMaxCoordinate.
double checkCoordinate(const Napi::Env& env, double v, const std::string& path);

// A point list: length, then per element its x and y.
PointRing readPointList(Napi::Value list, const std::string& path);

// A list of point lists (holes, no-fit rings): length, then each list.
std::vector<PointRing> readPolygonList(Napi::Value list, const std::string& path);

// The fields of one argument object, read by key with the key's path in
// every error.
class Fields {
public:
    Fields(Napi::Value value, std::string path);

    Napi::Env env() const { return object_.Env(); }
    const std::string& path() const { return path_; }
    std::string pathOf(const char* key) const { return fieldPath(path_, key); }
    Napi::Value get(const char* key) const { return object_.Get(key); }
    bool has(const char* key) const { return object_.Has(key); }

    double number(const char* key) const;
    std::optional<double> optionalNumber(const char* key) const;  // absent: nullopt
    // A finite number within ±kMaxCoordinate (RangeError otherwise).
    double finite(const char* key) const;
    std::optional<double> optionalFinite(const char* key) const;
    // A padding, gap or spacing: finite and not below 0 (RangeError otherwise:
    // a negative clearance would let parts overlap).
    double clearance(const char* key) const;
    std::optional<double> optionalClearance(const char* key) const;
    int32_t int32(const char* key) const;
    int32_t optionalInt32(const char* key, int32_t fallback) const;
    bool boolean(const char* key) const;
    std::string string(const char* key) const;
    Napi::Array array(const char* key, const char* expected = "an array") const;
    Fields object(const char* key) const { return Fields(get(key), pathOf(key)); }
    PointRing points(const char* key) const { return readPointList(get(key), pathOf(key)); }
    std::vector<PointRing> pointLists(const char* key) const { return readPolygonList(get(key), pathOf(key)); }
    std::vector<int> rotations(const char* key) const;

private:
    Napi::Object object_;
    std::string path_;
};

// A polygon with holes. calculateIFP's rule: `children` read with a plain
// get; undefined, null or any non-array value means no holes.
PolygonInput readPolygonWithChildren(Napi::Value value, const std::string& path);

// calculateNFP's rule: a `children` property that is present must be an array.
PolygonInput readPolygonWithRequiredChildren(Napi::Value value, const std::string& path);

// RangeError unless each polygon has at most kMaxPolygonPoints points (all
// its rings) and the two at most kMaxEdgePairs edge pairs between them.
void requireWorkWithinLimits(const Napi::Env& env, const PolygonInput& a, const PolygonInput& b);

// RangeError unless the outline is empty or has at least three points.
void requireEmptyOrPolygon(const Napi::Env& env, const PointRing& outline, const char* name);

// Runs a geometry core, turning a ring the integer engine refuses into a
// RangeError ("A: the outline crosses or touches itself"), and a sum past the
// work limit into one naming both arguments ("A, B: the convolution ...").
template <typename Core>
auto refusedRingsAsRangeErrors(const Napi::Env& env, Core core) -> decltype(core()) {
    try {
        return core();
    } catch (const InvalidPolygon& e) {
        throw Napi::RangeError::New(env, e.what());
    } catch (const WorkLimit& e) {
        throw Napi::RangeError::New(env, std::string("A, B: ") + e.what());
    }
}

Napi::Object writePoint(const Napi::Env& env, Point p);
Napi::Array writePointList(const Napi::Env& env, const PointRing& ring);

// One array per polygon, each carrying its holes as `children` (always set).
Napi::Array writePolygonSetResult(const Napi::Env& env, const PolygonSetResult& result);

}  // namespace nfp::js
