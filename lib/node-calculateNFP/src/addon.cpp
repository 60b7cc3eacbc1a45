// The module's registration: the nineteen functions in their fixed order.
#include <napi.h>


#include "nfp_functions.hpp"
#include "placement_functions.hpp"
#include "query_functions.hpp"

namespace nfp::js {
namespace {

using Callback = Napi::Value (*)(const Napi::CallbackInfo&);

// One row of the table: the property name hosts see and the native function behind it. The two are
// paired by hand, so a swapped row would compile and bind the wrong function.
struct Export {
    const char* name;
    Callback callback;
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

// Sets the properties in table order. JavaScript lists string keys in the order they were added,
// so the order of kExports is what a host sees when it enumerates the module.
Napi::Object init(Napi::Env env, Napi::Object exports) {
    for (const Export& e : kExports) {
        exports.Set(e.name, Napi::Function::New(env, e.callback));
    }
    return exports;
}

}  // namespace
}  // namespace nfp::js

static Napi::Object initAddon(Napi::Env env, Napi::Object exports) {
    return nfp::js::init(env, exports);
}

// Registers initAddon as the entry point that Node calls on loading the add-on; the object it
// returns becomes the module's exports.
NODE_API_MODULE(addon, initAddon)
