#pragma once
// nfpPlacePaths and nfpPlacePathsC2: read the parts, the bin, the no-fit (and
// inner-fit) caches and the settings, run a placer, write its result.
#include <napi.h>

namespace nfp::js {

Napi::Value nfpPlacePaths(const Napi::CallbackInfo& info);
Napi::Value nfpPlacePathsC2(const Napi::CallbackInfo& info);

}  // namespace nfp::js
