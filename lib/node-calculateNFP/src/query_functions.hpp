#pragma once
// The grid placement and the thirteen placement queries: read the argument
// object, run the search, write a fresh result.
#include <napi.h>

namespace nfp::js {

Napi::Value calculateGridPlacement(const Napi::CallbackInfo& info);
Napi::Value checkRowCandidates(const Napi::CallbackInfo& info);
Napi::Value checkRowCandidatesForRemnant(const Napi::CallbackInfo& info);
Napi::Value scanNewRowPosition(const Napi::CallbackInfo& info);
Napi::Value findBestPairRotation(const Napi::CallbackInfo& info);
Napi::Value checkPolygonCollision(const Napi::CallbackInfo& info);
Napi::Value findBestRotationAtY(const Napi::CallbackInfo& info);
Napi::Value findBestPositionXPriority(const Napi::CallbackInfo& info);
Napi::Value findNextPositionNearPlaced(const Napi::CallbackInfo& info);
Napi::Value findPositionXFixedYPriority(const Napi::CallbackInfo& info);
Napi::Value optimizeRotationAtPosition(const Napi::CallbackInfo& info);
Napi::Value refineYPositionUpward(const Napi::CallbackInfo& info);
Napi::Value findPositionStaircaseYScan(const Napi::CallbackInfo& info);
Napi::Value relocateRejectedPart(const Napi::CallbackInfo& info);

}  // namespace nfp::js
