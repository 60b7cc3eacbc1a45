#include "placement_functions.hpp"

#include <cmath>
#include <string>

#include "../geometry/nfp_placement.hpp"
#include "js_values.hpp"

namespace nfp::js {
namespace {

// Keys are read in the order the host's documents give: each part's polygon
// length, id, rotation, source and points; the bin; its holes; the no-fit
// cache; the inner-fit cache (Clipper placer); the settings last.
NfpPlacementInput readPlacementInput(const Napi::CallbackInfo& info, bool withClipperKeys) {
    const Napi::Env env = info.Env();
    Napi::Object args = info[0].As<Napi::Object>();
    NfpPlacementInput input;

    Napi::Array paths = args.Get("paths").As<Napi::Array>();
    const uint32_t partCount = paths.Length();
    input.parts.reserve(partCount);
    for (uint32_t i = 0; i < partCount; ++i) {
        Napi::Value element = paths.Get(i);
        Napi::Array polygon = element.As<Napi::Object>().Get("polygon").As<Napi::Array>();
        polygon.Length();
        NfpPart part;
        part.id = getInt32(element, "id");
        part.rotation = getInt32(element, "rotation");
        part.source = getString(element, "source");
        part.polygon = readPointList(polygon);
        input.parts.push_back(std::move(part));
    }

    input.bin = readPointList(args.Get("binPolygon"));
    if (args.Has("binChildren")) input.binHoles = readPolygonList(args.Get("binChildren"));

    Napi::Array cache = args.Get("nfpCache").As<Napi::Array>();
    const uint32_t cacheCount = cache.Length();
    input.nfpCache.reserve(cacheCount);
    for (uint32_t i = 0; i < cacheCount; ++i) {
        Napi::Value element = cache.Get(i);
        NfpCacheEntry entry;
        entry.A = getInt32(element, "A");
        entry.B = getInt32(element, "B");
        entry.Arotation = getInt32(element, "Arotation");
        entry.Brotation = getInt32(element, "Brotation");
        entry.nfp = readPolygonList(element.As<Napi::Object>().Get("nfp"));
        input.nfpCache.push_back(std::move(entry));
    }

    if (withClipperKeys && args.Has("ifpCache")) {
        Napi::Array ifpCache = args.Get("ifpCache").As<Napi::Array>();
        const uint32_t count = ifpCache.Length();
        for (uint32_t i = 0; i < count; ++i) {
            Napi::Value element = ifpCache.Get(i);
            IfpCacheEntry entry;
            entry.source = getString(element, "source");
            entry.rotation = getInt32(element, "rotation");
            Napi::Array ifp = element.As<Napi::Object>().Get("ifp").As<Napi::Array>();
            const uint32_t polygonCount = ifp.Length();
            for (uint32_t k = 0; k < polygonCount; ++k) {
                Napi::Value polygon = ifp.Get(k);
                PointRing outline = readPointList(polygon);
                std::vector<PointRing> children;
                Napi::Value childList = polygon.As<Napi::Object>().Get("children");
                if (childList.IsArray()) {
                    Napi::Array array = childList.As<Napi::Array>();
                    for (uint32_t c = 0; c < array.Length(); ++c) {
                        Napi::Value child = array.Get(c);
                        if (child.IsArray()) children.push_back(readPointList(child));
                    }
                }
                appendIfpPaths(entry.paths, std::move(outline), std::move(children));
            }
            input.ifpCache.push_back(std::move(entry));
        }
    }

    Napi::Value config = args.Get("config");
    Napi::Object settings = config.As<Napi::Object>();
    const double spacing = getNumber(config, "spacing");
    if (!std::isfinite(spacing) || std::fabs(spacing) > kMaxCoordinate) {
        throw Napi::RangeError::New(env, "Invalid spacing: expected a finite number within ±1e10");
    }
    input.settings.spacing = spacing;
    if (settings.Has("maxConsecutiveFailures")) {
        input.settings.maxConsecutiveFailures = getInt32(config, "maxConsecutiveFailures");
    }
    if (settings.Has("timeoutMs")) input.settings.timeoutMs = getInt32(config, "timeoutMs");
    if (withClipperKeys && settings.Has("useBinAspectScore")) {
        input.settings.useBinAspectScore = getBool(config, "useBinAspectScore");
    }
    return input;
}

Napi::Object writePlacementResult(const Napi::Env& env, const NfpPlacementResult& result) {
    Napi::Array placements = Napi::Array::New(env, result.placements.size());
    for (uint32_t i = 0; i < result.placements.size(); ++i) {
        const NfpPlacement& p = result.placements[i];
        Napi::Object placement = Napi::Object::New(env);
        placement.Set("x", Napi::Number::New(env, p.x));
        placement.Set("y", Napi::Number::New(env, p.y));
        placement.Set("id", Napi::Number::New(env, p.id));
        placement.Set("rotation", Napi::Number::New(env, p.rotation));
        placements.Set(i, placement);
    }
    Napi::Object object = Napi::Object::New(env);
    object.Set("placements", placements);
    object.Set("numPlaced", Napi::Number::New(env, result.numPlaced));
    object.Set("numUnplaced", Napi::Number::New(env, result.numUnplaced));
    object.Set("fitness", Napi::Number::New(env, result.fitness));
    object.Set("durationMs", Napi::Number::New(env, result.durationMs));
    return object;
}

}  // namespace

Napi::Value nfpPlacePaths(const Napi::CallbackInfo& info) {
    const Napi::Env env = info.Env();
    const NfpPlacementInput input = readPlacementInput(info, false);
    const NfpPlacementResult result = refusedRingsAsRangeErrors(env, [&] { return placePathsGreedy(input); });
    return writePlacementResult(env, result);
}

Napi::Value nfpPlacePathsC2(const Napi::CallbackInfo& info) {
    const Napi::Env env = info.Env();
    try {
        const NfpPlacementInput input = readPlacementInput(info, true);
        return writePlacementResult(env, placePathsClipper(input));
    } catch (const std::exception& e) {
        throw Napi::Error::New(env, std::string("C++ NFP Clipper2 error: ") + e.what());
    } catch (...) {
        throw Napi::Error::New(env, "C++ NFP Clipper2 unknown error");
    }
}

}  // namespace nfp::js
