#pragma once
// calculateNFP, calculateNFPC2 and calculateIFP: read {A, B}, run the core,
// write the polygons with their `children`.
#include <napi.h>

namespace nfp::js {

Napi::Value calculateNFP(const Napi::CallbackInfo& info);
Napi::Value calculateNFPC2(const Napi::CallbackInfo& info);
Napi::Value calculateIFP(const Napi::CallbackInfo& info);

}  // namespace nfp::js
