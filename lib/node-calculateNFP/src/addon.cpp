// The module's registration: the nineteen functions in their fixed order.
// Functions not built yet throw a "not available" Error instead of answering
// with made-up geometry.
#include <napi.h>

#include <string>

#include "nfp_functions.hpp"
#include "placement_functions.hpp"
#include "query_functions.hpp"

namespace nfp::js {
namespace {

using Callback = Napi::Value (*)(const Napi::CallbackInfo&);

struct Export {
    const char* name;
    Callback callback;  // null: not built yet
};

// Order is part of the interface: hosts enumerate the module object.
constexpr Export kExports[] = {
    {"calculateNFP", calculateNFP},
    {"calculateNFPC2", calculateNFPC2},
    {"calculateIFP", calculateIFP},
    {"calculateGridPlacement", calculateGridPlacement},
    {"checkRowCandidates", checkRowCandidates},
    {"checkRowCandidatesForRemnant", checkRowCandidatesForRemnant},
    {"scanNewRowPosition", scanNewRowPosition},
    {"findBestPairRotation", findBestPairRotation},
    {"checkPolygonCollision", checkPolygonCollision},
    {"findBestRotationAtY", findBestRotationAtY},
    {"findBestPositionXPriority", findBestPositionXPriority},
    {"findNextPositionNearPlaced", findNextPositionNearPlaced},
    {"findPositionXFixedYPriority", findPositionXFixedYPriority},
    {"optimizeRotationAtPosition", optimizeRotationAtPosition},
    {"refineYPositionUpward", refineYPositionUpward},
    {"findPositionStaircaseYScan", findPositionStaircaseYScan},
    {"relocateRejectedPart", relocateRejectedPart},
    {"nfpPlacePaths", nfpPlacePaths},
    {"nfpPlacePathsC2", nfpPlacePathsC2},
};

Napi::Function notAvailable(Napi::Env env, const char* name) {
    const std::string message = std::string(name) + " is not available in this build of the add-on";
    return Napi::Function::New(env, [message](const Napi::CallbackInfo& info) -> Napi::Value {
        throw Napi::Error::New(info.Env(), message);
    });
}

Napi::Object init(Napi::Env env, Napi::Object exports) {
    for (const Export& e : kExports) {
        exports.Set(e.name, e.callback ? Napi::Function::New(env, e.callback) : notAvailable(env, e.name));
    }
    return exports;
}

}  // namespace
}  // namespace nfp::js

static Napi::Object initAddon(Napi::Env env, Napi::Object exports) {
    return nfp::js::init(env, exports);
}

NODE_API_MODULE(addon, initAddon)
