// Clipper's own Minkowski difference, loaded by bench/nfp_bench.js as the
// reference beside the add-on's two engines: minkowskiDiff({A, B}) returns the
// number of result paths.
#include <napi.h>

#include <polyclipping/clipper.hpp>

#include "geometry/integer_scale.hpp"

namespace {

// The scale of calculateNFPC2, which this stands beside.
constexpr nfp::IntegerScale kScale = nfp::IntegerScale::fixed(1e6, nfp::Rounding::halfAwayFromZero);

ClipperLib::Path readPath(Napi::Array list) {
    ClipperLib::Path path;
    for (uint32_t i = 0; i < list.Length(); ++i) {
        Napi::Object p = list.Get(i).As<Napi::Object>();
        path.push_back(kScale.toInt(nfp::Point{p.Get("x").As<Napi::Number>().DoubleValue(),
                                               p.Get("y").As<Napi::Number>().DoubleValue()}));
    }
    return path;
}

Napi::Value minkowskiDiff(const Napi::CallbackInfo& info) {
    Napi::Object args = info[0].As<Napi::Object>();
    ClipperLib::Paths solution;
    ClipperLib::MinkowskiDiff(readPath(args.Get("A").As<Napi::Array>()),
                              readPath(args.Get("B").As<Napi::Array>()), solution);
    return Napi::Number::New(info.Env(), static_cast<double>(solution.size()));
}

Napi::Object init(Napi::Env env, Napi::Object exports) {
    exports.Set("minkowskiDiff", Napi::Function::New(env, minkowskiDiff));
    return exports;
}

}  // namespace

NODE_API_MODULE(clipper_reference, init)
