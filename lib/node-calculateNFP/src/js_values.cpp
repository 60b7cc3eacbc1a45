/*
 * Turns JavaScript arguments into plain C++ records and results back into JavaScript values, and
 * refuses bad input with an error that names the exact place. Readers pass a path down as they
 * descend, extended by fieldPath and indexPath, and the throw helpers put it at the front of the
 * message. Fields wraps one object and sends its typed getters through the same require functions.
 * A reader throws at the first bad value, so callers get a complete record or none.
 */
#include "js_values.hpp"

#include <cmath>

namespace nfp::js {

// At the top level the path is empty and the key stands alone: "bin" first, then "bin.x" one level
// down.
std::string fieldPath(const std::string& path, const char* key) {
    return path.empty() ? std::string(key) : path + "." + key;
}

// An unnamed list is called "argument", so its third element reads "argument[2]".
std::string indexPath(const std::string& path, uint32_t index) {
    return (path.empty() ? std::string("argument") : path) + "[" + std::to_string(index) + "]";
}

namespace {

std::string named(const std::string& path) { return path.empty() ? std::string("argument") : path; }

}  // namespace

void throwTypeError(const Napi::Env& env, const std::string& path, const char* expected) {
    throw Napi::TypeError::New(env, named(path) + ": " + expected + " was expected");
}

// A value that is not an array raises a plain Error, whereas the other kind checks raise a
// TypeError. JavaScript callers that test the error's class see the difference.
void throwArrayError(const Napi::Env& env, const std::string& path, const char* expected) {
    throw Napi::Error::New(env, named(path) + ": " + expected + " was expected");
}

void throwRangeError(const Napi::Env& env, const std::string& path, const std::string& text) {
    throw Napi::RangeError::New(env, named(path) + ": " + text);
}

// Primitives other than undefined and null are read like the runtime reads
// them (their properties are undefined), so only those two are refused here.
Napi::Object requireObject(Napi::Value value, const std::string& path) {
    if (value.IsUndefined() || value.IsNull()) throwTypeError(value.Env(), path, "an object");
    return value.As<Napi::Object>();
}

Napi::Array requireArray(Napi::Value value, const std::string& path, const char* expected) {
    if (!value.IsArray()) throwArrayError(value.Env(), path, expected);
    return value.As<Napi::Array>();
}

// NaN and the infinities are numbers to JavaScript and pass here; callers that need a finite value
// check for that themselves.
double requireNumber(Napi::Value value, const std::string& path) {
    if (!value.IsNumber()) throwTypeError(value.Env(), path, "a number");
    return value.As<Napi::Number>().DoubleValue();
}

// Node-API does the conversion without an error: 90.7 becomes 90, NaN becomes 0, and values beyond
// 32 bits wrap around.
int32_t requireInt32(Napi::Value value, const std::string& path) {
    if (!value.IsNumber()) throwTypeError(value.Env(), path, "a number");
    return value.As<Napi::Number>().Int32Value();
}

// The limit is inclusive, so a coordinate of exactly kMaxCoordinate passes.
double checkCoordinate(const Napi::Env& env, double v, const std::string& path) {
    if (!std::isfinite(v) || std::fabs(v) > kMaxCoordinate) {
        throw Napi::RangeError::New(
            env, "Invalid coordinate at " + named(path) + ": expected a finite number within ±1e10");
    }
    return v;
}

PointRing readPointList(Napi::Value list, const std::string& path) {
    const Napi::Env env = list.Env();
    Napi::Array array = requireArray(list, path, "an array of {x, y}");
    const uint32_t length = array.Length();
    PointRing ring;
    ring.reserve(length);
    for (uint32_t i = 0; i < length; ++i) {
        // A hole in a sparse array reads as undefined and is refused below, so the ring has one
        // point per index.
        Napi::Value point = array.Get(i);
        // The element's path is built only when it is needed for an error.
        if (point.IsUndefined() || point.IsNull()) throwTypeError(env, indexPath(path, i), "a point {x, y}");
        Napi::Object object = point.As<Napi::Object>();
        Napi::Value xv = object.Get("x");
        if (!xv.IsNumber()) throwTypeError(env, indexPath(path, i) + ".x", "a number");
        Napi::Value yv = object.Get("y");
        if (!yv.IsNumber()) throwTypeError(env, indexPath(path, i) + ".y", "a number");
        const double x = xv.As<Napi::Number>().DoubleValue();
        const double y = yv.As<Napi::Number>().DoubleValue();
        // Repeats the condition inside checkCoordinate so that the path string is built only on
        // failure. The two must stay equal: the call's result is dropped, and a value refused only
        // here would go on into the ring.
        if (!std::isfinite(x) || std::fabs(x) > kMaxCoordinate) checkCoordinate(env, x, indexPath(path, i) + ".x");
        if (!std::isfinite(y) || std::fabs(y) > kMaxCoordinate) checkCoordinate(env, y, indexPath(path, i) + ".y");
        ring.push_back({x, y});
    }
    return ring;
}

// Paths nest, so a bad point in the second ring of "A.children" is reported as
// "A.children[1][4].x".
std::vector<PointRing> readPolygonList(Napi::Value list, const std::string& path) {
    Napi::Array array = requireArray(list, path, "an array of point lists");
    const uint32_t count = array.Length();
    std::vector<PointRing> rings;
    rings.reserve(count);
    for (uint32_t i = 0; i < count; ++i) rings.push_back(readPointList(array.Get(i), indexPath(path, i)));
    return rings;
}

// object_ must be initialised before path_, since path_ takes the string by move and requireObject
// needs it for its message. The order of the member declarations in the class decides this, not
// the order written here.
Fields::Fields(Napi::Value value, std::string path)
    : object_(requireObject(value, path)), path_(std::move(path)) {}

double Fields::number(const char* key) const { return requireNumber(get(key), pathOf(key)); }

// Only a missing key gives nullopt; one that is there with the wrong type still throws. The other
// optional getters work the same way.
std::optional<double> Fields::optionalNumber(const char* key) const {
    if (!has(key)) return std::nullopt;
    return number(key);
}

double Fields::finite(const char* key) const {
    const double v = number(key);
    if (!std::isfinite(v) || std::fabs(v) > kMaxCoordinate) {
        throwRangeError(env(), pathOf(key), "expected a finite number within ±1e10");
    }
    return v;
}

std::optional<double> Fields::optionalFinite(const char* key) const {
    if (!has(key)) return std::nullopt;
    return finite(key);
}

double Fields::clearance(const char* key) const {
    const double v = finite(key);
    if (v < 0.0) throwRangeError(env(), pathOf(key), "expected 0 or more (a negative clearance lets parts overlap)");
    return v;
}

std::optional<double> Fields::optionalClearance(const char* key) const {
    if (!has(key)) return std::nullopt;
    return clearance(key);
}

int32_t Fields::int32(const char* key) const { return requireInt32(get(key), pathOf(key)); }

int32_t Fields::optionalInt32(const char* key, int32_t fallback) const {
    return has(key) ? int32(key) : fallback;
}

// There is no truthiness: 1 or "true" is refused.
bool Fields::boolean(const char* key) const {
    Napi::Value v = get(key);
    if (!v.IsBoolean()) throwTypeError(env(), pathOf(key), "a boolean");
    return v.As<Napi::Boolean>().Value();
}

std::string Fields::string(const char* key) const {
    Napi::Value v = get(key);
    if (!v.IsString()) throwTypeError(env(), pathOf(key), "a string");
    return v.As<Napi::String>().Utf8Value();
}

Napi::Array Fields::array(const char* key, const char* expected) const {
    return requireArray(get(key), pathOf(key), expected);
}

// An empty list gives an empty vector and duplicates are kept, in input order.
std::vector<int> Fields::rotations(const char* key) const {
    const std::string path = pathOf(key);
    Napi::Array list = requireArray(get(key), path, "an array of rotations");
    const uint32_t n = list.Length();
    std::vector<int> out;
    out.reserve(n);
    for (uint32_t i = 0; i < n; ++i) out.push_back(requireInt32(list.Get(i), indexPath(path, i)));
    return out;
}

// The outline's points are the array's elements, and the holes hang on the same array as a
// property. A children value that is not an array is ignored, so null means no holes.
PolygonInput readPolygonWithChildren(Napi::Value value, const std::string& path) {
    PolygonInput polygon;
    polygon.outline = readPointList(value, path);
    Napi::Value children = value.As<Napi::Object>().Get("children");
    if (children.IsArray()) polygon.holes = readPolygonList(children, path + ".children");
    return polygon;
}

// Stricter than readPolygonWithChildren: the key may be absent, but if it is there it must hold an
// array, so null throws.
PolygonInput readPolygonWithRequiredChildren(Napi::Value value, const std::string& path) {
    PolygonInput polygon;
    polygon.outline = readPointList(value, path);
    Napi::Object object = value.As<Napi::Object>();
    if (object.Has("children")) polygon.holes = readPolygonList(object.Get("children"), path + ".children");
    return polygon;
}

namespace {

std::size_t pointCount(const PolygonInput& polygon) {
    std::size_t n = polygon.outline.size();
    for (const PointRing& hole : polygon.holes) n += hole.size();
    return n;
}

}  // namespace

// Bounds the work before a core runs. Points of holes count along with the outline, and since
// rings close implicitly a ring has as many edges as points: 300 points against 200 make 60000
// edge pairs. The limit per polygon comes first, so the product is formed only from counts already
// capped.
void requireWorkWithinLimits(const Napi::Env& env, const PolygonInput& a, const PolygonInput& b) {
    const std::size_t na = pointCount(a), nb = pointCount(b);
    for (const auto& [name, n] : {std::pair{"A", na}, std::pair{"B", nb}}) {
        if (n > kMaxPolygonPoints) {
            throw Napi::RangeError::New(env, std::string(name) + ": " + std::to_string(n) + " points, more than the " +
                                                 std::to_string(kMaxPolygonPoints) + " taken");
        }
    }
    if (na * nb > kMaxEdgePairs) {
        throw Napi::RangeError::New(env, "A, B: " + std::to_string(na) + " x " + std::to_string(nb) +
                                             " points make more than the " + std::to_string(kMaxEdgePairs) +
                                             " edge pairs taken");
    }
}

// An empty outline passes, one or two points throw, and three or more pass whatever their shape.
void requireEmptyOrPolygon(const Napi::Env& env, const PointRing& outline, const char* name) {
    if (!outline.empty() && outline.size() < 3) {
        throw Napi::RangeError::New(env, std::string(name) + " needs at least 3 points");
    }
}

Napi::Object writePoint(const Napi::Env& env, Point p) {
    Napi::Object point = Napi::Object::New(env);
    point.Set("x", Napi::Number::New(env, p.x));
    point.Set("y", Napi::Number::New(env, p.y));
    return point;
}

Napi::Array writePointList(const Napi::Env& env, const PointRing& ring) {
    Napi::Array array = Napi::Array::New(env, ring.size());
    for (uint32_t i = 0; i < ring.size(); ++i) array.Set(i, writePoint(env, ring[i]));
    return array;
}

Napi::Array writePolygonSetResult(const Napi::Env& env, const PolygonSetResult& result) {
    Napi::Array array = Napi::Array::New(env, result.size());
    for (uint32_t i = 0; i < result.size(); ++i) {
        const ResultPolygon& polygon = result[i];
        Napi::Array outline = writePointList(env, polygon.points);
        Napi::Array children = Napi::Array::New(env, polygon.children.size());
        for (uint32_t k = 0; k < polygon.children.size(); ++k) {
            children.Set(k, writePointList(env, polygon.children[k]));
        }
        outline.Set("children", children);
        array.Set(i, outline);
    }
    return array;
}

}  // namespace nfp::js
