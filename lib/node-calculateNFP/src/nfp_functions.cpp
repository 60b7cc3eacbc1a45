#include "nfp_functions.hpp"

#include "../geometry/clipper_nfp.hpp"
#include "../geometry/inner_fit.hpp"
#include "../geometry/integer_nfp.hpp"
#include "js_values.hpp"


namespace nfp::js {

Napi::Value calculateNFP(const Napi::CallbackInfo& info) {
    const Napi::Env env = info.Env();
    Napi::Object args = info[0].As<Napi::Object>();
    Napi::Value a = args.Get("A");
    Napi::Value b = args.Get("B");
    const PolygonInput stationary = readPolygonWithRequiredChildren(a);
    const PolygonInput moving = readPolygonWithRequiredChildren(b);
    requireEmptyOrPolygon(env, stationary.outline, "A");
    requireEmptyOrPolygon(env, moving.outline, "B");
    return writePolygonSetResult(
        env, refusedRingsAsRangeErrors(env, [&] { return computeNfpInteger(stationary, moving); }));
}

Napi::Value calculateNFPC2(const Napi::CallbackInfo& info) {
    const Napi::Env env = info.Env();
    Napi::Object args = info[0].As<Napi::Object>();
    Napi::Array a = args.Get("A").As<Napi::Array>();
    Napi::Array b = args.Get("B").As<Napi::Array>();
    // Shorter inputs give the empty result without a point being read.
    if (a.Length() < 3 || b.Length() < 3) return Napi::Array::New(env);
    const PointRing stationary = readPointList(a);
    const PointRing moving = readPointList(b);
    return writePolygonSetResult(env, computeNfpClipper(stationary, moving));
}

Napi::Value calculateIFP(const Napi::CallbackInfo& info) {
    const Napi::Env env = info.Env();
    Napi::Object args = info[0].As<Napi::Object>();
    Napi::Value a = args.Get("A");
    Napi::Value b = args.Get("B");
    const PolygonInput bin = readPolygonWithChildren(a);
    const PolygonInput part = readPolygonWithChildren(b);
    requireEmptyOrPolygon(env, bin.outline, "A");
    requireEmptyOrPolygon(env, part.outline, "B");
    return writePolygonSetResult(
        env, refusedRingsAsRangeErrors(env, [&] { return computeInnerFitPolygon(bin, part); }));
}

}  // namespace nfp::js
