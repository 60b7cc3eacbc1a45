/*
 * Exposes the placement searches to JavaScript: each call reads its shapes and settings into plain
 * structs, runs one search and writes a small result object. Searches that scan a sheet first read
 * the bin and the part, because a SearchWindow built from them bounds the starts and limits and
 * refuses steps that would take too long. Values are read in a fixed order, which decides which
 * error a caller sees when several fields are wrong. The calls keep nothing between them.
 */
#include "query_functions.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "../geometry/grid_placement.hpp"
#include "../geometry/placement_queries.hpp"
#include "js_values.hpp"

namespace nfp::js {

namespace {

Fields argumentOf(const Napi::CallbackInfo& info) { return Fields(info[0], ""); }

// The three queries that check their argument before reading it.
Fields checkedArgument(const Napi::CallbackInfo& info) {
    // A null or missing argument gets this fixed message instead of one built from a field path.
    // Functions are let through because they can carry properties like other objects.
    if (info.Length() < 1 || !(info[0].IsObject() || info[0].IsFunction())) {
        throw Napi::TypeError::New(info.Env(), "Expected object argument");
    }
    return Fields(info[0], "");
}

// Elements that carry their outline under `points`.
std::vector<PointRing> readPointsObjectList(const Fields& arg, const char* key) {
    // The path is extended per element, so a bad outline is reported as, for example,
    // `placed[2].points`.
    const std::string path = arg.pathOf(key);
    Napi::Array array = arg.array(key, "an array of {points}");
    const uint32_t n = array.Length();
    std::vector<PointRing> out;
    out.reserve(n);
    for (uint32_t i = 0; i < n; ++i) out.push_back(Fields(array.Get(i), indexPath(path, i)).points("points"));
    return out;
}

// The stretch of sheet every search stays in: the bin's box grown on each
// side by the bin's and the part's size. No position outside it can hold the
// part, so window limits and starts beyond it are moved to its edge (an
// infinite limit means no limit), and a scan step must cross it in a bounded
// number of steps.
class SearchWindow {
public:
    // For a 100 x 50 bin at the origin and a 30 x 40 part, reach is 100 + 50 + 50 + 1 = 201. The
    // window then runs from (-201, -201) to (301, 251), span_ is 502 and magnitude_ is 301.
    SearchWindow(const PointRing& bin, const PointRing& part) {
        const Bounds b = computeBounds(bin);
        const Bounds p = computeBounds(part);
        // The part counts with the diagonal of its box, since no rotation can make its extent
        // along an axis longer than that. The extra 1 keeps the window from shrinking to nothing
        // when the shapes have no size.
        const double reach = (b.maxX - b.minX) + (b.maxY - b.minY) + std::hypot(p.maxX - p.minX, p.maxY - p.minY) + 1.0;
        lo_ = {b.minX - reach, b.minY - reach};
        hi_ = {b.maxX + reach, b.maxY + reach};
        span_ = std::max(hi_.x - lo_.x, hi_.y - lo_.y);
        magnitude_ = std::max({std::fabs(lo_.x), std::fabs(lo_.y), std::fabs(hi_.x), std::fabs(hi_.y)});
    }

    // A window limit: any number but NaN.
    double limitX(const Fields& c, const char* key) const { return std::clamp(notNaN(c, key), lo_.x, hi_.x); }
    // NaN must be refused before the clamp, which would hand it back unchanged. An infinite maxY
    // becomes hi_.y, so the search loops get finite numbers.
    double limitY(const Fields& c, const char* key) const { return std::clamp(notNaN(c, key), lo_.y, hi_.y); }
    // A start or a position: finite.
    double startX(const Fields& c, const char* key) const { return std::clamp(c.finite(key), lo_.x, hi_.x); }
    // Infinity throws here, while a limit accepts it: a scan needs a real place to begin. A finite
    // start outside the window is moved, so in the example window a startY of 5000 becomes 251.
    double startY(const Fields& c, const char* key) const { return std::clamp(c.finite(key), lo_.y, hi_.y); }

    // A scan step. Zero, negative and NaN keep their meaning (the default
    // step); an infinite step, or one too small to cross the window in ten
    // million steps (or to move a coordinate at all), is refused.
    double step(const Fields& c, const char* key) const { return checkedStep(c, key, c.number(key)); }
    // An absent key stays nullopt, so the search can tell "not given" from a given 0, which passes
    // through as 0.
    std::optional<double> optionalStep(const Fields& c, const char* key) const {
        if (!c.has(key)) return std::nullopt;
        return step(c, key);
    }
    double checkedStep(const Fields& c, const char* key, double v) const {
        // Written as a negated comparison so that NaN is caught as well; `v <= 0.0` would be false
        // for it.
        if (!(v > 0.0)) return v;
        if (!std::isfinite(v)) throwRangeError(c.env(), c.pathOf(key), "expected a finite step");
        // The first test bounds the number of steps: a span of 502 needs at least 0.0000502. The
        // second matters far from the origin: near 1e9 with a span of 1000 the first would allow
        // 0.0001, but the second asks for 0.001, so that adding the step still changes a
        // coordinate despite rounding.
        if (v < span_ / kMaxSteps || v < magnitude_ * 1e-12) {
            throwRangeError(c.env(), c.pathOf(key),
                            "the step is too small for this sheet (more than 10000000 steps across it)");
        }
        return v;
    }

private:
    static constexpr double kMaxSteps = 1e7;
    static double notNaN(const Fields& c, const char* key) {
        const double v = c.number(key);
        if (std::isnan(v)) throwRangeError(c.env(), c.pathOf(key), "expected a number, not NaN");
        return v;
    }
    Point lo_, hi_;
    double span_ = 0.0;
    double magnitude_ = 0.0;
};

// Must run before the settings are read, because the SearchWindow takes its size from the bin and
// part filled in here.
QueryShapes readShapes(const Fields& arg) {
    QueryShapes q;
    q.part = arg.points("part");
    q.bin = arg.points("bin");
    q.exclusions = ObstacleSet(arg.pointLists("exclusions"));
    q.placed = ObstacleSet(arg.pointLists("placed"));
    return q;
}

QueryShapes readPointsShapes(const Fields& arg) {
    QueryShapes q;
    // The same shapes in another layout: the part and the obstacles wrap their outlines in
    // `points`, and the bin is a bare list under `binPoints`. Error paths follow that layout, as
    // in `part.points`.
    q.part = arg.object("part").points("points");
    q.bin = arg.points("binPoints");
    q.exclusions = ObstacleSet(readPointsObjectList(arg, "exclusions"));
    q.placed = ObstacleSet(readPointsObjectList(arg, "placed"));
    return q;
}

Napi::Object writeCandidate(Napi::Env env, const PlacementCandidate& c) {
    Napi::Object o = Napi::Object::New(env);
    o.Set("x", Napi::Number::New(env, c.x));
    o.Set("y", Napi::Number::New(env, c.y));
    o.Set("rotation", Napi::Number::New(env, c.rotation));
    o.Set("valid", Napi::Boolean::New(env, c.valid));
    return o;
}

// The searches behind this return one candidate or none, so both counts are 0 or 1 and always
// agree. An empty optional gives an empty list, not a candidate marked invalid.
Napi::Object writeCandidateList(Napi::Env env, const std::optional<PlacementCandidate>& c) {
    Napi::Object o = Napi::Object::New(env);
    Napi::Array list = Napi::Array::New(env, c ? 1 : 0);
    if (c) list.Set(0u, writeCandidate(env, *c));
    o.Set("candidates", list);
    o.Set("numCandidates", Napi::Number::New(env, c ? 1 : 0));
    o.Set("numValid", Napi::Number::New(env, c ? 1 : 0));
    return o;
}

// Shared by the three row searches. The shapes must already be filled in, since the window comes
// from them.
RowSettings readRowSettings(const Fields& arg, const QueryShapes& q, bool newRow) {
    const Fields c = arg.object("config");
    const SearchWindow w(q.bin, q.part);
    RowSettings s;
    s.scanStep = w.step(c, "scanStep");
    s.coarseScanStep = w.optionalStep(c, "coarseScanStep");
    s.padding = c.clearance("padding");
    // rowY and startX are starts and must be finite, while rowMaxY is a limit and may be Infinity,
    // which ends the scan range at the window's edge.
    s.rowY = w.startY(c, "rowY");
    s.rowMaxY = w.limitY(c, "rowMaxY");
    s.startX = w.startX(c, "startX");
    s.rotations = c.rotations("rotations");
    // These fields are read for scanNewRowPosition alone. The other two row searches keep the
    // struct's defaults and do not check the fields' types.
    if (newRow) {
        s.partIndex = c.optionalInt32("partIndex", 0);
        s.groupIndex = c.optionalInt32("groupIndex", 0);
        s.prevRotation = c.optionalInt32("prevRotation", -1);
        s.rowPartIndex = c.optionalInt32("rowPartIndex", 1);
        s.rowPart1Rotation = c.optionalInt32("rowPart1Rotation", -1);
        s.rowPart2Rotation = c.optionalInt32("rowPart2Rotation", -1);
    }
    return s;
}

// Geometry refusals (a step or direction that would never advance) reach
// JavaScript as RangeErrors.
template <typename Fn>
auto guarded(Napi::Env env, Fn&& fn) {
    // Catches the geometry's own nfp::RangeError, a different type from Napi::RangeError. Other
    // exceptions pass through as they are.
    try {
        return fn();
    } catch (const nfp::RangeError& e) {
        throw Napi::RangeError::New(env, e.what());
    }
}

}  // namespace

Napi::Value calculateGridPlacement(const Napi::CallbackInfo& info) {
    const Napi::Env env = info.Env();
    const Fields arg = argumentOf(info);
    Napi::Array partsArray = arg.array("parts", "an array of parts");
    const uint32_t n = partsArray.Length();
    std::vector<PointRing> parts;
    parts.reserve(n);
    for (uint32_t i = 0; i < n; ++i) parts.push_back(Fields(partsArray.Get(i), indexPath("parts", i)).points("polygon"));
    const PointRing bin = arg.points("bin");
    const std::vector<PointRing> exclusions = arg.pointLists("exclusions");
    const Fields c = arg.object("config");
    GridConfig cfg;
    // Read as a bare number at this point and checked against the window further down, after
    // padding and rotations. Errors in those two are therefore reported first.
    cfg.scanStep = c.number("scanStep");
    cfg.padding = c.clearance("padding");
    cfg.rotations = c.rotations("rotations");
    PointRing largest;
    for (const PointRing& part : parts) {
        if (part.size() > largest.size()) largest = part;
    }
    // Called for its exception; the returned value is the step already stored in cfg, so dropping
    // it loses nothing. This has to come before the search, which would otherwise run with a step
    // too small to finish in reasonable time.
    SearchWindow(bin, largest).checkedStep(c, "scanStep", cfg.scanStep);
    const GridPlacementResult r = guarded(env, [&] { return runGridPlacement(parts, bin, exclusions, cfg); });

    Napi::Object out = Napi::Object::New(env);
    Napi::Array placements = Napi::Array::New(env, r.placements.size());
    // One object goes out per record, with its own `placed` flag, so the array's length need not
    // equal numPlaced.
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
    const Fields arg = argumentOf(info);
    const QueryShapes q = readShapes(arg);
    // The false flag leaves out the new-row fields. The qualified name is needed, as the
    // unqualified one would find this wrapper in nfp::js.
    return writeCandidateList(info.Env(), nfp::checkRowCandidates(q, readRowSettings(arg, q, false)));
}

Napi::Value checkRowCandidatesForRemnant(const Napi::CallbackInfo& info) {
    const Fields arg = argumentOf(info);
    const QueryShapes q = readShapes(arg);
    return writeCandidateList(info.Env(), nfp::checkRowCandidatesForRemnant(q, readRowSettings(arg, q, false)));
}

Napi::Value scanNewRowPosition(const Napi::CallbackInfo& info) {
    const Fields arg = argumentOf(info);
    const QueryShapes q = readShapes(arg);
    // The true flag makes the reader take the part, group and previous-rotation fields as well,
    // each with a fallback when it is absent.
    return writeCandidateList(info.Env(), nfp::scanNewRowPosition(q, readRowSettings(arg, q, true)));
}

Napi::Value findBestPairRotation(const Napi::CallbackInfo& info) {
    const Napi::Env env = info.Env();
    const Fields arg = argumentOf(info);
    const PointRing part1 = arg.points("part1");
    const PointRing part2 = arg.points("part2");
    const PointRing bin = arg.points("bin");
    const std::vector<int> rotations1 = arg.rotations("rotations1");
    const std::vector<int> rotations2 = arg.rotations("rotations2");
    const double padding = arg.clearance("padding");
    const SearchWindow w(bin, part1.size() >= part2.size() ? part1 : part2);
    // The step sits on the argument itself here, not in a `config` object. The fallback 0.5
    // replaces an absent step; a given 0 or negative value is passed on unchanged.
    const double scanStep = w.optionalStep(arg, "scanStep").value_or(0.5);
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
    const Fields arg = argumentOf(info);
    PlacedOutline a, b;
    a.points = arg.points("poly1");
    b.points = arg.points("poly2");
    // Positions are checked for being finite but not clamped: this call compares two fixed
    // placements without scanning, and moving one of them would change the answer.
    a.x = arg.finite("poly1X");
    a.y = arg.finite("poly1Y");
    a.rotation = arg.int32("poly1Rotation");
    b.x = arg.finite("poly2X");
    b.y = arg.finite("poly2Y");
    b.rotation = arg.int32("poly2Rotation");
    // A negative padding is refused, so a caller cannot use it to permit a small overlap.
    const double padding = arg.clearance("padding");
    return Napi::Boolean::New(info.Env(), nfp::checkPolygonCollision(a, b, padding));
}

Napi::Value findBestRotationAtY(const Napi::CallbackInfo& info) {
    const Fields arg = argumentOf(info);
    const QueryShapes q = readShapes(arg);
    const Fields c = arg.object("config");
    const SearchWindow w(q.bin, q.part);
    RotationAtYSettings s;
    s.scanStep = w.step(c, "scanStep");
    s.coarseScanStep = w.optionalStep(c, "coarseScanStep");
    s.padding = c.clearance("padding");
    // baseY is a start, so Infinity throws. A finite value far off the sheet is pulled to the
    // window's edge.
    s.baseY = w.startY(c, "baseY");
    s.startX = w.startX(c, "startX");
    s.rotations = c.rotations("rotations");
    return writeCandidate(info.Env(), nfp::findBestRotationAtY(q, s));
}

Napi::Value findBestPositionXPriority(const Napi::CallbackInfo& info) {
    const Fields arg = argumentOf(info);
    const QueryShapes q = readShapes(arg);
    const Fields c = arg.object("config");
    const SearchWindow w(q.bin, q.part);
    XPrioritySettings s;
    s.scanStep = w.step(c, "scanStep");
    s.coarseScanStep = w.optionalStep(c, "coarseScanStep");
    s.padding = c.clearance("padding");
    // Left as an optional and not replaced by padding here, so the search receives the difference
    // between an absent value and an explicit 0.
    s.exclusionPadding = c.optionalClearance("exclusionPadding");
    s.startX = w.startX(c, "startX");
    // The ends of the scan may be infinite, its starts may not: startX = 0 with maxX = Infinity is
    // valid and stops at the window's right edge.
    s.maxX = w.limitX(c, "maxX");
    s.startY = w.startY(c, "startY");
    s.maxY = w.limitY(c, "maxY");
    // Absent means 0. The value is checked for being a number and nothing more, so negative and
    // infinite values reach the search as given.
    s.timeoutMs = c.optionalNumber("timeoutMs").value_or(0.0);
    s.rotations = c.rotations("rotations");
    return writeCandidate(info.Env(), nfp::findBestPositionXPriority(q, s));
}

Napi::Value findNextPositionNearPlaced(const Napi::CallbackInfo& info) {
    const Fields arg = argumentOf(info);
    const QueryShapes q = readShapes(arg);
    const Fields c = arg.object("config");
    const SearchWindow w(q.bin, q.part);
    NearPlacedSettings s;
    s.scanStep = w.step(c, "scanStep");
    s.coarseScanStep = w.optionalStep(c, "coarseScanStep");
    s.padding = c.clearance("padding");
    s.exclusionPadding = c.optionalClearance("exclusionPadding");
    s.prevY = w.startY(c, "prevY");
    // Read as a start although its name says maximum, so Infinity is refused here, while
    // placedMinY and placedMaxY below accept it.
    s.prevMaxX = w.startX(c, "prevMaxX");
    s.prevRotation = c.optionalInt32("prevRotation", -1);
    s.placedMinY = w.limitY(c, "placedMinY");
    s.placedMaxY = w.limitY(c, "placedMaxY");
    // Not clamped to the window and not held to 0 or more: a negative tolerance passes, a NaN or
    // infinite one throws.
    s.tolerance = c.finite("tolerance");
    s.binMinX = w.limitX(c, "binMinX");
    s.binMaxX = w.limitX(c, "binMaxX");
    c.number("binMinY");  // read for its type; the search uses the bin polygon's box
    c.number("binMaxY");
    s.rotations = c.rotations("rotations");
    return writeCandidate(info.Env(), nfp::findNextPositionNearPlaced(q, s));
}

Napi::Value findPositionXFixedYPriority(const Napi::CallbackInfo& info) {
    const Napi::Env env = info.Env();
    const Fields arg = argumentOf(info);
    const QueryShapes q = readShapes(arg);
    const Fields c = arg.object("config");
    const SearchWindow w(q.bin, q.part);
    XFixedSettings s;
    s.scanStep = w.step(c, "scanStep");
    s.coarseScanStep = w.optionalStep(c, "coarseScanStep");
    s.padding = c.clearance("padding");
    s.exclusionPadding = c.optionalClearance("exclusionPadding");
    s.startX = w.startX(c, "startX");
    // Any 32-bit integer passes here. A direction the search cannot advance with is refused by the
    // search itself, and the guard around the call turns that into a RangeError.
    s.scanDirection = c.int32("scanDirection");
    s.minX = w.limitX(c, "minX");
    s.maxX = w.limitX(c, "maxX");
    s.minY = w.limitY(c, "minY");
    s.maxY = w.limitY(c, "maxY");
    // The four fields are required even though their values are dropped: leaving one out throws a
    // TypeError that names it.
    for (const char* unused : {"binMinX", "binMaxX", "binMinY", "binMaxY"}) c.number(unused);
    s.rotations = c.rotations("rotations");
    return writeCandidate(env, guarded(env, [&] { return nfp::findPositionXFixedYPriority(q, s); }));
}

Napi::Value optimizeRotationAtPosition(const Napi::CallbackInfo& info) {
    const Fields arg = checkedArgument(info);
    const QueryShapes q = readShapes(arg);
    const Fields c = arg.object("config");
    const SearchWindow w(q.bin, q.part);
    RotationAtPositionSettings s;
    // The current position is clamped like a start, so the search may begin somewhere other than
    // where the caller said. With a 100 x 50 bin at the origin and a 30 x 40 part, a currentX of
    // 5000 becomes 301.
    s.currentX = w.startX(c, "currentX");
    s.currentY = w.startY(c, "currentY");
    s.currentRotation = c.int32("currentRotation");
    s.scanStep = w.step(c, "scanStep");
    s.padding = c.clearance("padding");
    s.exclusionPadding = c.optionalClearance("exclusionPadding");
    s.scanDirection = c.int32("scanDirection");
    s.startX = w.startX(c, "startX");
    s.minX = w.limitX(c, "minX");
    // An infinite minX or maxX is accepted and becomes the matching edge of the window, which
    // leaves the sweep bounded on both sides.
    s.maxX = w.limitX(c, "maxX");
    s.rotations = c.rotations("rotations");
    return writeCandidate(info.Env(), nfp::optimizeRotationAtPosition(q, s));
}

Napi::Value refineYPositionUpward(const Napi::CallbackInfo& info) {
    const Napi::Env env = info.Env();
    const Fields arg = checkedArgument(info);
    // This call and findPositionStaircaseYScan use the `points` and `binPoints` layout; passing
    // the plain layout of the other searches fails on the first field read.
    const QueryShapes q = readPointsShapes(arg);
    const Fields c = arg.object("config");
    const SearchWindow w(q.bin, q.part);
    RefineYSettings s;
    s.scanStep = w.step(c, "scanStep");
    // Required here, unlike in the searches that read it as optional: leaving it out throws
    // instead of choosing a default.
    s.coarseScanStep = w.step(c, "coarseScanStep");
    s.padding = c.clearance("padding");
    s.exclusionPadding = c.optionalClearance("exclusionPadding");
    s.currentX = w.startX(c, "currentX");
    s.currentY = w.startY(c, "currentY");
    s.minY = w.limitY(c, "minY");
    // A single rotation is read instead of a list, because the part keeps its orientation while it
    // is moved.
    s.rotation = c.int32("rotation");
    const RefineYResult r = nfp::refineYPositionUpward(q, s);
    Napi::Object o = writeCandidate(env, r.position);
    // Added to the candidate object, so the caller finds it beside x and y. It goes out as a
    // number, so a strict comparison with true fails in JavaScript.
    o.Set("improved", Napi::Number::New(env, r.improved));
    return o;
}

Napi::Value findPositionStaircaseYScan(const Napi::CallbackInfo& info) {
    const Napi::Env env = info.Env();
    const Fields arg = checkedArgument(info);
    const QueryShapes q = readPointsShapes(arg);
    const Fields c = arg.object("config");
    const SearchWindow w(q.bin, q.part);
    StaircaseSettings s;
    s.scanStep = w.step(c, "scanStep");
    // Also required here, but zero, negative and NaN values still pass the step check and reach
    // the search.
    s.coarseScanStep = w.step(c, "coarseScanStep");
    s.padding = c.clearance("padding");
    s.exclusionPadding = c.optionalClearance("exclusionPadding");
    s.startX = w.startX(c, "startX");
    s.startY = w.startY(c, "startY");
    s.minX = w.limitX(c, "minX");
    s.maxX = w.limitX(c, "maxX");
    s.minY = w.limitY(c, "minY");
    c.number("maxY");  // must be a number; the climb never needs it
    s.rotation = c.int32("rotation");
    const StaircaseResult r = nfp::findPositionStaircaseYScan(q, s);
    Napi::Object o = writeCandidate(env, r.position);
    // Both extra values join the candidate object as numbers, next to its position and `valid`
    // flag.
    o.Set("improvedY", Napi::Number::New(env, r.improvedY));
    o.Set("movedX", Napi::Number::New(env, r.movedX));
    return o;
}

Napi::Value relocateRejectedPart(const Napi::CallbackInfo& info) {
    const Napi::Env env = info.Env();
    const Fields arg = argumentOf(info);
    RelocateInput in;
    in.rejected = arg.points("rejectedPolygon");
    // The rejected outline and its position are handed over separately, while the placed parts
    // below are shifted into sheet coordinates first.
    in.rejectedX = arg.finite("rejectedX");
    in.rejectedY = arg.finite("rejectedY");
    in.bin = arg.points("bin");
    Napi::Array placedArray = arg.array("placedParts", "an array of placed parts");
    const uint32_t n = placedArray.Length();
    std::vector<PointRing> placed;
    placed.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        const Fields part(placedArray.Get(i), indexPath("placedParts", i));
        PointRing outline = part.points("polygon");
        const double x = part.finite("x");
        const double y = part.finite("y");
        // Moves the outline to its place on the sheet: points (0, 0) and (10, 0) with x = 100 and
        // y = 20 become (100, 20) and (110, 20). No rotation is read or applied, so the caller
        // must pass the outline already turned.
        for (Point& p : outline) {
            p.x += x;
            p.y += y;
        }
        // The outline is moved from here, so the shift has to be finished before this line.
        placed.push_back(std::move(outline));
    }
    // Built once, after all parts are shifted, since the set takes over the list and `placed` must
    // not be used again.
    in.placed = ObstacleSet(std::move(placed));
    in.exclusions = ObstacleSet(arg.pointLists("exclusions"));
    // Like padding elsewhere, the gap must be finite and 0 or more; 0 lets parts touch without
    // adding clearance.
    in.gap = arg.clearance("gap");
    arg.optionalInt32("maxSteps", 50);  // read for its type; the search has its own bounds
    arg.optionalInt32("numDirections", 24);
    const RelocateResult r = nfp::relocateRejectedPart(in);
    Napi::Object o = Napi::Object::New(env);
    // The position and the offsets are written whether or not the search succeeded, so callers
    // must test `success` before using them.
    o.Set("success", Napi::Boolean::New(env, r.success));
    o.Set("x", Napi::Number::New(env, r.x));
    o.Set("y", Napi::Number::New(env, r.y));
    o.Set("dx", Napi::Number::New(env, r.dx));
    o.Set("dy", Napi::Number::New(env, r.dy));
    return o;
}

}  // namespace nfp::js
