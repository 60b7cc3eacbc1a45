#include "js_values.hpp"

#include <cmath>

namespace nfp::js {

Napi::Array requireArray(Napi::Value value) {
    Napi::Array array = value.As<Napi::Array>();
    array.Length();  // napi_get_array_length: throws unless value is an array
    return array;
}

double getNumber(Napi::Value object, const char* key) {
    return object.As<Napi::Object>().Get(key).As<Napi::Number>().DoubleValue();
}

int32_t getInt32(Napi::Value object, const char* key) {
    return object.As<Napi::Object>().Get(key).As<Napi::Number>().Int32Value();
}

bool getBool(Napi::Value object, const char* key) {
    return object.As<Napi::Object>().Get(key).As<Napi::Boolean>().Value();
}

std::string getString(Napi::Value object, const char* key) {
    return object.As<Napi::Object>().Get(key).As<Napi::String>().Utf8Value();
}

double checkCoordinate(const Napi::Env& env, double v) {
    if (!std::isfinite(v) || std::fabs(v) > kMaxCoordinate) {
        throw Napi::RangeError::New(
            env, "Invalid coordinate: expected a finite number within ±1e10");
    }
    return v;
}

PointRing readPointList(Napi::Value list) {
    const Napi::Env env = list.Env();
    Napi::Array array = list.As<Napi::Array>();
    const uint32_t length = array.Length();
    PointRing ring;
    ring.reserve(length);
    for (uint32_t i = 0; i < length; ++i) {
        Napi::Value point = array.Get(i);
        const double x = getNumber(point, "x");
        const double y = getNumber(point, "y");
        ring.push_back({checkCoordinate(env, x), checkCoordinate(env, y)});
    }
    return ring;
}

std::vector<PointRing> readPolygonList(Napi::Value list) {
    Napi::Array array = list.As<Napi::Array>();
    const uint32_t count = array.Length();
    std::vector<PointRing> rings;
    rings.reserve(count);
    for (uint32_t i = 0; i < count; ++i) rings.push_back(readPointList(array.Get(i)));
    return rings;
}

PolygonInput readPolygonWithChildren(Napi::Value value) {
    PolygonInput polygon;
    polygon.outline = readPointList(value);
    Napi::Value children = value.As<Napi::Object>().Get("children");
    if (children.IsArray()) polygon.holes = readPolygonList(children);
    return polygon;
}

PolygonInput readPolygonWithRequiredChildren(Napi::Value value) {
    PolygonInput polygon;
    polygon.outline = readPointList(value);
    Napi::Object object = value.As<Napi::Object>();
    if (object.Has("children")) polygon.holes = readPolygonList(object.Get("children"));
    return polygon;
}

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
