#include "query_functions.hpp"

#include <optional>
#include <vector>

#include "../geometry/grid_placement.hpp"
#include "../geometry/placement_queries.hpp"
#include "js_values.hpp"

namespace nfp::js {

namespace {

Napi::Object argumentOf(const Napi::CallbackInfo& info) { return info[0].As<Napi::Object>(); }

// The three queries that check their argument before reading it.
Napi::Object checkedArgument(const Napi::CallbackInfo& info) {
    if (info.Length() < 1 || !(info[0].IsObject() || info[0].IsFunction())) {
        throw Napi::TypeError::New(info.Env(), "Expected object argument");
    }
    return info[0].As<Napi::Object>();
}

// Elements that carry their outline under `points`.
std::vector<PointRing> readPointsObjectList(Napi::Value list) {
    Napi::Array array = list.As<Napi::Array>();
    const uint32_t n = array.Length();
    std::vector<PointRing> out;
    out.reserve(n);
    for (uint32_t i = 0; i < n; ++i) out.push_back(readPointList(array.Get(i).As<Napi::Object>().Get("points")));
    return out;
}

std::vector<int> readRotations(Napi::Value list) {
    Napi::Array array = list.As<Napi::Array>();
    const uint32_t n = array.Length();
    std::vector<int> out;
    out.reserve(n);
    for (uint32_t i = 0; i < n; ++i) out.push_back(array.Get(i).As<Napi::Number>().Int32Value());
    return out;
}

double num(Napi::Object o, const char* key) { return o.Get(key).As<Napi::Number>().DoubleValue(); }
int i32(Napi::Object o, const char* key) { return o.Get(key).As<Napi::Number>().Int32Value(); }
std::optional<double> optNum(Napi::Object o, const char* key) {
    if (!o.Has(key)) return std::nullopt;
    return num(o, key);
}
int optI32(Napi::Object o, const char* key, int fallback) { return o.Has(key) ? i32(o, key) : fallback; }

QueryShapes readShapes(Napi::Object arg) {
    QueryShapes q;
    q.part = readPointList(arg.Get("part"));
    q.bin = readPointList(arg.Get("bin"));
    q.exclusions = ObstacleSet(readPolygonList(arg.Get("exclusions")));
    q.placed = ObstacleSet(readPolygonList(arg.Get("placed")));
    return q;
}

QueryShapes readPointsShapes(Napi::Object arg) {
    QueryShapes q;
    q.part = readPointList(arg.Get("part").As<Napi::Object>().Get("points"));
    q.bin = readPointList(arg.Get("binPoints"));
    q.exclusions = ObstacleSet(readPointsObjectList(arg.Get("exclusions")));
    q.placed = ObstacleSet(readPointsObjectList(arg.Get("placed")));
    return q;
}

Napi::Object config(Napi::Object arg) { return arg.Get("config").As<Napi::Object>(); }

Napi::Object writeCandidate(Napi::Env env, const PlacementCandidate& c) {
    Napi::Object o = Napi::Object::New(env);
    o.Set("x", Napi::Number::New(env, c.x));
    o.Set("y", Napi::Number::New(env, c.y));
    o.Set("rotation", Napi::Number::New(env, c.rotation));
    o.Set("valid", Napi::Boolean::New(env, c.valid));
    return o;
}

Napi::Object writeCandidateList(Napi::Env env, const std::optional<PlacementCandidate>& c) {
    Napi::Object o = Napi::Object::New(env);
    Napi::Array list = Napi::Array::New(env, c ? 1 : 0);
    if (c) list.Set(0u, writeCandidate(env, *c));
    o.Set("candidates", list);
    o.Set("numCandidates", Napi::Number::New(env, c ? 1 : 0));
    o.Set("numValid", Napi::Number::New(env, c ? 1 : 0));
    return o;
}

RowSettings readRowSettings(Napi::Object arg, bool newRow) {
    Napi::Object c = config(arg);
    RowSettings s;
    s.scanStep = num(c, "scanStep");
    s.coarseScanStep = optNum(c, "coarseScanStep");
    s.padding = num(c, "padding");
    s.rowY = num(c, "rowY");
    s.rowMaxY = num(c, "rowMaxY");
    s.startX = num(c, "startX");
    s.rotations = readRotations(c.Get("rotations"));
    if (newRow) {
        s.partIndex = optI32(c, "partIndex", 0);
        s.groupIndex = optI32(c, "groupIndex", 0);
        s.prevRotation = optI32(c, "prevRotation", -1);
        s.rowPartIndex = optI32(c, "rowPartIndex", 1);
        s.rowPart1Rotation = optI32(c, "rowPart1Rotation", -1);
        s.rowPart2Rotation = optI32(c, "rowPart2Rotation", -1);
    }
    return s;
}

// Geometry refusals (a step or direction that would never advance) reach
// JavaScript as RangeErrors.
template <typename Fn>
auto guarded(Napi::Env env, Fn&& fn) {
    try {
        return fn();
    } catch (const nfp::RangeError& e) {
        throw Napi::RangeError::New(env, e.what());
    }
}

}  // namespace

Napi::Value calculateGridPlacement(const Napi::CallbackInfo& info) {
    const Napi::Env env = info.Env();
    Napi::Object arg = argumentOf(info);
    Napi::Array partsArray = arg.Get("parts").As<Napi::Array>();
    const uint32_t n = partsArray.Length();
    std::vector<PointRing> parts;
    parts.reserve(n);
    for (uint32_t i = 0; i < n; ++i) parts.push_back(readPointList(partsArray.Get(i).As<Napi::Object>().Get("polygon")));
    const PointRing bin = readPointList(arg.Get("bin"));
    const std::vector<PointRing> exclusions = readPolygonList(arg.Get("exclusions"));
    Napi::Object c = config(arg);
    GridConfig cfg;
    cfg.scanStep = num(c, "scanStep");
    cfg.padding = num(c, "padding");
    cfg.rotations = readRotations(c.Get("rotations"));
    const GridPlacementResult r = guarded(env, [&] { return runGridPlacement(parts, bin, exclusions, cfg); });

    Napi::Object out = Napi::Object::New(env);
    Napi::Array placements = Napi::Array::New(env, r.placements.size());
    for (uint32_t i = 0; i < r.placements.size(); ++i) {
        const GridPlacementRecord& p = r.placements[i];
        Napi::Object o = Napi::Object::New(env);
        o.Set("partIndex", Napi::Number::New(env, p.partIndex));
        o.Set("x", Napi::Number::New(env, p.x));
        o.Set("y", Napi::Number::New(env, p.y));
        o.Set("rotation", Napi::Number::New(env, p.rotation));
        o.Set("placed", Napi::Boolean::New(env, p.placed));
        o.Set("rowNumber", Napi::Number::New(env, p.rowNumber));
        placements.Set(i, o);
    }
    out.Set("placements", placements);
    out.Set("numPlaced", Napi::Number::New(env, r.numPlaced));
    out.Set("numSkipped", Napi::Number::New(env, r.numSkipped));
    return out;
}

Napi::Value checkRowCandidates(const Napi::CallbackInfo& info) {
    Napi::Object arg = argumentOf(info);
    const QueryShapes q = readShapes(arg);
    return writeCandidateList(info.Env(), nfp::checkRowCandidates(q, readRowSettings(arg, false)));
}

Napi::Value checkRowCandidatesForRemnant(const Napi::CallbackInfo& info) {
    Napi::Object arg = argumentOf(info);
    const QueryShapes q = readShapes(arg);
    return writeCandidateList(info.Env(), nfp::checkRowCandidatesForRemnant(q, readRowSettings(arg, false)));
}

Napi::Value scanNewRowPosition(const Napi::CallbackInfo& info) {
    Napi::Object arg = argumentOf(info);
    const QueryShapes q = readShapes(arg);
    return writeCandidateList(info.Env(), nfp::scanNewRowPosition(q, readRowSettings(arg, true)));
}

Napi::Value findBestPairRotation(const Napi::CallbackInfo& info) {
    const Napi::Env env = info.Env();
    Napi::Object arg = argumentOf(info);
    const PointRing part1 = readPointList(arg.Get("part1"));
    const PointRing part2 = readPointList(arg.Get("part2"));
    const PointRing bin = readPointList(arg.Get("bin"));
    const std::vector<int> rotations1 = readRotations(arg.Get("rotations1"));
    const std::vector<int> rotations2 = readRotations(arg.Get("rotations2"));
    const double padding = num(arg, "padding");
    const double scanStep = optNum(arg, "scanStep").value_or(0.5);
    const PairResult r = nfp::findBestPairRotation(part1, part2, bin, rotations1, rotations2, padding, scanStep);
    Napi::Object o = Napi::Object::New(env);
    o.Set("part1Rotation", Napi::Number::New(env, r.part1Rotation));
    o.Set("part2Rotation", Napi::Number::New(env, r.part2Rotation));
    o.Set("totalWidth", Napi::Number::New(env, r.totalWidth));
    o.Set("part2X", Napi::Number::New(env, r.part2X));
    o.Set("valid", Napi::Boolean::New(env, r.valid));
    return o;
}

Napi::Value checkPolygonCollision(const Napi::CallbackInfo& info) {
    Napi::Object arg = argumentOf(info);
    PlacedOutline a, b;
    a.points = readPointList(arg.Get("poly1"));
    b.points = readPointList(arg.Get("poly2"));
    a.x = num(arg, "poly1X");
    a.y = num(arg, "poly1Y");
    a.rotation = i32(arg, "poly1Rotation");
    b.x = num(arg, "poly2X");
    b.y = num(arg, "poly2Y");
    b.rotation = i32(arg, "poly2Rotation");
    const double padding = num(arg, "padding");
    return Napi::Boolean::New(info.Env(), nfp::checkPolygonCollision(a, b, padding));
}

Napi::Value findBestRotationAtY(const Napi::CallbackInfo& info) {
    Napi::Object arg = argumentOf(info);
    const QueryShapes q = readShapes(arg);
    Napi::Object c = config(arg);
    RotationAtYSettings s;
    s.scanStep = num(c, "scanStep");
    s.coarseScanStep = optNum(c, "coarseScanStep");
    s.padding = num(c, "padding");
    s.baseY = num(c, "baseY");
    s.startX = num(c, "startX");
    s.rotations = readRotations(c.Get("rotations"));
    return writeCandidate(info.Env(), nfp::findBestRotationAtY(q, s));
}

Napi::Value findBestPositionXPriority(const Napi::CallbackInfo& info) {
    Napi::Object arg = argumentOf(info);
    const QueryShapes q = readShapes(arg);
    Napi::Object c = config(arg);
    XPrioritySettings s;
    s.scanStep = num(c, "scanStep");
    s.coarseScanStep = optNum(c, "coarseScanStep");
    s.padding = num(c, "padding");
    s.exclusionPadding = optNum(c, "exclusionPadding");
    s.startX = num(c, "startX");
    s.maxX = num(c, "maxX");
    s.startY = num(c, "startY");
    s.maxY = num(c, "maxY");
    s.timeoutMs = optNum(c, "timeoutMs").value_or(0.0);
    s.rotations = readRotations(c.Get("rotations"));
    return writeCandidate(info.Env(), nfp::findBestPositionXPriority(q, s));
}

Napi::Value findNextPositionNearPlaced(const Napi::CallbackInfo& info) {
    Napi::Object arg = argumentOf(info);
    const QueryShapes q = readShapes(arg);
    Napi::Object c = config(arg);
    NearPlacedSettings s;
    s.scanStep = num(c, "scanStep");
    s.coarseScanStep = optNum(c, "coarseScanStep");
    s.padding = num(c, "padding");
    s.exclusionPadding = optNum(c, "exclusionPadding");
    s.prevY = num(c, "prevY");
    s.prevMaxX = num(c, "prevMaxX");
    s.prevRotation = optI32(c, "prevRotation", -1);
    s.placedMinY = num(c, "placedMinY");
    s.placedMaxY = num(c, "placedMaxY");
    s.tolerance = num(c, "tolerance");
    s.binMinX = num(c, "binMinX");
    s.binMaxX = num(c, "binMaxX");
    num(c, "binMinY");  // read for its type; the search uses the bin polygon's box
    num(c, "binMaxY");
    s.rotations = readRotations(c.Get("rotations"));
    return writeCandidate(info.Env(), nfp::findNextPositionNearPlaced(q, s));
}

Napi::Value findPositionXFixedYPriority(const Napi::CallbackInfo& info) {
    const Napi::Env env = info.Env();
    Napi::Object arg = argumentOf(info);
    const QueryShapes q = readShapes(arg);
    Napi::Object c = config(arg);
    XFixedSettings s;
    s.scanStep = num(c, "scanStep");
    s.coarseScanStep = optNum(c, "coarseScanStep");
    s.padding = num(c, "padding");
    s.exclusionPadding = optNum(c, "exclusionPadding");
    s.startX = num(c, "startX");
    s.scanDirection = i32(c, "scanDirection");
    s.minX = num(c, "minX");
    s.maxX = num(c, "maxX");
    s.minY = num(c, "minY");
    s.maxY = num(c, "maxY");
    for (const char* unused : {"binMinX", "binMaxX", "binMinY", "binMaxY"}) num(c, unused);
    s.rotations = readRotations(c.Get("rotations"));
    return writeCandidate(env, guarded(env, [&] { return nfp::findPositionXFixedYPriority(q, s); }));
}

Napi::Value optimizeRotationAtPosition(const Napi::CallbackInfo& info) {
    Napi::Object arg = checkedArgument(info);
    const QueryShapes q = readShapes(arg);
    Napi::Object c = config(arg);
    RotationAtPositionSettings s;
    s.currentX = num(c, "currentX");
    s.currentY = num(c, "currentY");
    s.currentRotation = i32(c, "currentRotation");
    s.scanStep = num(c, "scanStep");
    s.padding = num(c, "padding");
    s.exclusionPadding = optNum(c, "exclusionPadding");
    s.scanDirection = i32(c, "scanDirection");
    s.startX = num(c, "startX");
    s.minX = num(c, "minX");
    s.maxX = num(c, "maxX");
    s.rotations = readRotations(c.Get("rotations"));
    return writeCandidate(info.Env(), nfp::optimizeRotationAtPosition(q, s));
}

Napi::Value refineYPositionUpward(const Napi::CallbackInfo& info) {
    const Napi::Env env = info.Env();
    Napi::Object arg = checkedArgument(info);
    const QueryShapes q = readPointsShapes(arg);
    Napi::Object c = config(arg);
    RefineYSettings s;
    s.scanStep = num(c, "scanStep");
    s.coarseScanStep = num(c, "coarseScanStep");
    s.padding = num(c, "padding");
    s.exclusionPadding = optNum(c, "exclusionPadding");
    s.currentX = num(c, "currentX");
    s.currentY = num(c, "currentY");
    s.minY = num(c, "minY");
    s.rotation = i32(c, "rotation");
    const RefineYResult r = nfp::refineYPositionUpward(q, s);
    Napi::Object o = writeCandidate(env, r.position);
    o.Set("improved", Napi::Number::New(env, r.improved));
    return o;
}

Napi::Value findPositionStaircaseYScan(const Napi::CallbackInfo& info) {
    const Napi::Env env = info.Env();
    Napi::Object arg = checkedArgument(info);
    const QueryShapes q = readPointsShapes(arg);
    Napi::Object c = config(arg);
    StaircaseSettings s;
    s.scanStep = num(c, "scanStep");
    s.coarseScanStep = num(c, "coarseScanStep");
    s.padding = num(c, "padding");
    s.exclusionPadding = optNum(c, "exclusionPadding");
    s.startX = num(c, "startX");
    s.startY = num(c, "startY");
    s.minX = num(c, "minX");
    s.maxX = num(c, "maxX");
    s.minY = num(c, "minY");
    num(c, "maxY");  // must be a number; the climb never needs it
    s.rotation = i32(c, "rotation");
    const StaircaseResult r = nfp::findPositionStaircaseYScan(q, s);
    Napi::Object o = writeCandidate(env, r.position);
    o.Set("improvedY", Napi::Number::New(env, r.improvedY));
    o.Set("movedX", Napi::Number::New(env, r.movedX));
    return o;
}

Napi::Value relocateRejectedPart(const Napi::CallbackInfo& info) {
    const Napi::Env env = info.Env();
    Napi::Object arg = argumentOf(info);
    RelocateInput in;
    in.rejected = readPointList(arg.Get("rejectedPolygon"));
    in.rejectedX = num(arg, "rejectedX");
    in.rejectedY = num(arg, "rejectedY");
    in.bin = readPointList(arg.Get("bin"));
    Napi::Array placedArray = arg.Get("placedParts").As<Napi::Array>();
    const uint32_t n = placedArray.Length();
    std::vector<PointRing> placed;
    placed.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        Napi::Object part = placedArray.Get(i).As<Napi::Object>();
        PointRing outline = readPointList(part.Get("polygon"));
        const double x = num(part, "x");
        const double y = num(part, "y");
        for (Point& p : outline) {
            p.x += x;
            p.y += y;
        }
        placed.push_back(std::move(outline));
    }
    in.placed = ObstacleSet(std::move(placed));
    in.exclusions = ObstacleSet(readPolygonList(arg.Get("exclusions")));
    in.gap = num(arg, "gap");
    optI32(arg, "maxSteps", 50);        // read for its type; the search has its own bounds
    optI32(arg, "numDirections", 24);
    const RelocateResult r = nfp::relocateRejectedPart(in);
    Napi::Object o = Napi::Object::New(env);
    o.Set("success", Napi::Boolean::New(env, r.success));
    o.Set("x", Napi::Number::New(env, r.x));
    o.Set("y", Napi::Number::New(env, r.y));
    o.Set("dx", Napi::Number::New(env, r.dx));
    o.Set("dy", Napi::Number::New(env, r.dy));
    return o;
}

}  // namespace nfp::js
