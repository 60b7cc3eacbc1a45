/*
 * Reads one large argument object into an NfpPlacementInput, runs a greedy or a Clipper-based
 * placer on it and writes the placements and totals back as a JavaScript object. Both entry points
 * share the reader and the writer; a flag tells the reader whether to look at the inner-fit cache
 * and the aspect-score setting, which the greedy call ignores. All JavaScript values are copied
 * into plain records before a placer starts. The two calls report failures differently: the greedy
 * one as RangeErrors, the Clipper one as plain Errors with a fixed prefix.
 */
#include "placement_functions.hpp"

#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>

#include "../geometry/nfp_placement.hpp"
#include "js_values.hpp"

namespace nfp::js {
namespace {

// Keys are read in the order the host's documents give: each part's polygon
// length, id, rotation, source and points; the bin; its holes; the no-fit
// cache; the inner-fit cache (Clipper placer); the settings last.
NfpPlacementInput readPlacementInput(const Napi::CallbackInfo& info, bool withClipperKeys) {
    const Napi::Env env = info.Env();
    const Fields args(info[0], "");
    NfpPlacementInput input;

    Napi::Array paths = args.array("paths", "an array of parts");
    const uint32_t partCount = paths.Length();
    input.parts.reserve(partCount);
    for (uint32_t i = 0; i < partCount; ++i) {
        const Fields element(paths.Get(i), indexPath("paths", i));
        // The polygon's type is checked here but its points are read after id, rotation and
        // source. A part with a bad id and a bad point therefore reports the id.
        Napi::Array polygon = element.array("polygon", "an array of {x, y}");
        NfpPart part;
        part.id = element.int32("id");
        part.rotation = element.int32("rotation");
        part.source = element.string("source");
        part.polygon = readPointList(polygon, element.pathOf("polygon"));
        input.parts.push_back(std::move(part));
    }

    input.bin = args.points("binPolygon");
    // An absent key leaves the bin without holes. A key that is present goes through the strict
    // list reader, so a wrong type there throws.
    if (args.has("binChildren")) input.binHoles = args.pointLists("binChildren");

    Napi::Array cache = args.array("nfpCache", "an array of no-fit entries");
    const uint32_t cacheCount = cache.Length();
    input.nfpCache.reserve(cacheCount);
    // A host hands the same no-fit array to every pair of copies of two
    // shapes: each array is read once and shared. Arrays are told apart by
    // their length and first point, then by identity.
    struct SeenList {
        // A persistent reference is needed because the plain handle dies with its entry's
        // HandleScope, while later entries still compare against this array. The references are
        // released when the map goes out of scope at the end of the read.
        Napi::Reference<Napi::Value> list;
        std::shared_ptr<const std::vector<PointRing>> rings;
    };
    // The key narrows the search to a few arrays, so a large cache is not compared entry by entry
    // with all arrays seen before.
    std::unordered_map<std::string, std::vector<SeenList>> seen;
    for (uint32_t i = 0; i < cacheCount; ++i) {
        // One scope per entry: the handles of a large cache would otherwise
        // all stay alive, and every collection would walk them.
        Napi::HandleScope scope(env);
        const Fields element(cache.Get(i), indexPath("nfpCache", i));
        NfpCacheEntry entry;
        entry.A = element.int32("A");
        entry.B = element.int32("B");
        entry.Arotation = element.int32("Arotation");
        entry.Brotation = element.int32("Brotation");
        Napi::Value list = element.get("nfp");
        std::string key;
        if (list.IsArray()) {
            Napi::Array array = list.As<Napi::Array>();
            // A list of 2 rings whose first ring has 4 points and starts at (10, 0) gets the key
            // "2:4:10.000000:0.000000". When the first ring or point cannot be read, the key stays
            // at the length alone; nothing throws here, since the full read below does the
            // checking and names the field.
            key = std::to_string(array.Length());
            if (array.Length() > 0) {
                Napi::Value ring = array.Get(0u);
                if (ring.IsArray() && ring.As<Napi::Array>().Length() > 0) {
                    Napi::Value point = ring.As<Napi::Array>().Get(0u);
                    if (point.IsObject()) {
                        Napi::Value x = point.As<Napi::Object>().Get("x"), y = point.As<Napi::Object>().Get("y");
                        if (x.IsNumber() && y.IsNumber()) {
                            // Six decimals are enough: two arrays whose points differ by less
                            // merely share a bucket, and the identity test below still keeps them
                            // apart.
                            key += ":" + std::to_string(ring.As<Napi::Array>().Length()) + ":" +
                                   std::to_string(x.As<Napi::Number>().DoubleValue()) + ":" +
                                   std::to_string(y.As<Napi::Number>().DoubleValue());
                        }
                    }
                }
            }
        }
        // A value that is not an array looks under the empty key. Nothing is ever stored there, so
        // it always goes on to the full read, which raises the error.
        std::vector<SeenList>& same = seen[key];
        for (const SeenList& s : same) {
            // Identity decides, not content: two separate arrays with equal points are each read.
            // Sharing by key alone could give an entry the rings of another pair that happens to
            // start at the same point.
            if (s.list.Value().StrictEquals(list)) {
                entry.shared = s.rings;
                break;
            }
        }
        if (!entry.shared) {
            // The rings are const behind a shared pointer because several cache entries may hold
            // the same ones; a change made through one entry would show in the others.
            entry.shared = std::make_shared<const std::vector<PointRing>>(element.pointLists("nfp"));
            if (list.IsArray()) same.push_back({Napi::Persistent(list), entry.shared});
        }
        input.nfpCache.push_back(std::move(entry));
    }

    // The greedy call passes false and skips this block, so even a malformed `ifpCache` raises no
    // error there.
    if (withClipperKeys && args.has("ifpCache")) {
        Napi::Array ifpCache = args.array("ifpCache", "an array of inner-fit entries");
        const uint32_t count = ifpCache.Length();
        for (uint32_t i = 0; i < count; ++i) {
            const Fields element(ifpCache.Get(i), indexPath("ifpCache", i));
            IfpCacheEntry entry;
            entry.source = element.string("source");
            entry.rotation = element.int32("rotation");
            Napi::Array ifp = element.array("ifp", "an array of point lists");
            const uint32_t polygonCount = ifp.Length();
            for (uint32_t k = 0; k < polygonCount; ++k) {
                const std::string polygonPath = indexPath(element.pathOf("ifp"), k);
                Napi::Value polygon = ifp.Get(k);
                // This read must come before the `children` lookup: it throws unless the value is
                // a point array, which makes the cast to an object below valid.
                PointRing outline = readPointList(polygon, polygonPath);
                std::vector<PointRing> children;
                Napi::Value childList = polygon.As<Napi::Object>().Get("children");
                // The holes hang on the outline array as a property. If that property is missing
                // or not an array, the polygon simply has no holes.
                if (childList.IsArray()) {
                    Napi::Array array = childList.As<Napi::Array>();
                    for (uint32_t c = 0; c < array.Length(); ++c) {
                        Napi::Value child = array.Get(c);
                        // An element that is not an array is passed over, but one that is an array
                        // must hold valid points. Its error path keeps the original index, as in
                        // `ifpCache[0].ifp[2].children[1]`, even when earlier elements were
                        // skipped.
                        if (child.IsArray()) {
                            children.push_back(readPointList(child, indexPath(polygonPath + ".children", c)));
                        }
                    }
                }
                // The polygons of one entry are gathered into a single `paths` member. Both
                // arguments are moved, so neither may be used after this call.
                appendIfpPaths(entry.paths, std::move(outline), std::move(children));
            }
            input.ifpCache.push_back(std::move(entry));
        }
    }

    const Fields settings = args.object("config");
    const double spacing = settings.number("spacing");
    // NaN has to be caught here, because the comparison with 0 below is false for NaN and would
    // let it through.
    if (!std::isfinite(spacing) || std::fabs(spacing) > kMaxCoordinate) {
        throw Napi::RangeError::New(env, "Invalid spacing: expected a finite number within ±1e10");
    }
    if (spacing < 0.0) {
        throw Napi::RangeError::New(env, "Invalid spacing: expected 0 or more (a negative clearance lets parts overlap)");
    }
    input.settings.spacing = spacing;
    // An absent setting keeps the default of the settings struct. A key that is present but
    // undefined counts as present and fails the number check.
    if (settings.has("maxConsecutiveFailures")) {
        input.settings.maxConsecutiveFailures = settings.int32("maxConsecutiveFailures");
    }
    if (settings.has("timeoutMs")) input.settings.timeoutMs = settings.int32("timeoutMs");
    if (withClipperKeys && settings.has("useBinAspectScore")) {
        input.settings.useBinAspectScore = settings.boolean("useBinAspectScore");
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
    // The totals are copied from the placer's result and not counted from the array written above.
    object.Set("numPlaced", Napi::Number::New(env, result.numPlaced));
    object.Set("numUnplaced", Napi::Number::New(env, result.numUnplaced));
    object.Set("fitness", Napi::Number::New(env, result.fitness));
    object.Set("durationMs", Napi::Number::New(env, result.durationMs));
    return object;
}

}  // namespace

Napi::Value nfpPlacePaths(const Napi::CallbackInfo& info) {
    const Napi::Env env = info.Env();
    // Reading stays outside the try block, so an error for a bad field reaches the caller with its
    // own type and text.
    const NfpPlacementInput input = readPlacementInput(info, false);
    NfpPlacementResult result;
    try {
        // Two layers translate errors: the inner wrapper handles refused rings and the work limit,
        // the outer catch the placer's own refusals. A RangeError made by the inner one passes
        // through the outer catch unchanged.
        result = refusedRingsAsRangeErrors(env, [&] { return placePathsGreedy(input); });
    } catch (const PlacementRefusal& e) {
        throw Napi::RangeError::New(env, e.what());
    }
    return writePlacementResult(env, result);
}

Napi::Value nfpPlacePathsC2(const Napi::CallbackInfo& info) {
    const Napi::Env env = info.Env();
    try {
        // Reading is inside the try block here, unlike in nfpPlacePaths. A RangeError for a
        // negative spacing thus arrives as a plain Error reading "C++ NFP Clipper2 error: Invalid
        // spacing: ...", so callers cannot tell the cases apart by error type.
        const NfpPlacementInput input = readPlacementInput(info, true);
        return writePlacementResult(env, placePathsClipper(input));
    } catch (const std::exception& e) {
        throw Napi::Error::New(env, std::string("C++ NFP Clipper2 error: ") + e.what());
    } catch (...) {
        throw Napi::Error::New(env, "C++ NFP Clipper2 unknown error");
    }
}

}  // namespace nfp::js
