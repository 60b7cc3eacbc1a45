'use strict';
// Both no-fit-polygon placers on an irregular and a slotted sheet with seeded
// concave parts in all four rotations, judged by the independent polygon
// checks of support/geometry.js; the no-fit and inner-fit polygons they are
// built from, judged the same way; and the refusals that name their input.
const test = require('node:test');
const assert = require('node:assert/strict');

const addon = require('..');
const { area, checkPlacement, intersectionArea, translate, triangulate, rect } = require('./support/geometry');
const { concaveShapes, blobs, rotated, blobSheet, slottedSheet } = require('./support/concave_shapes');
const { nfpCacheFor } = require('./support/nesting_fixtures');
const { runInChild } = require('./support/run_in_child');

const ROTATIONS = [0, 90, 180, 270];
// Areas within the integer engines' rounding (a few 1e-5 units along a
// perimeter of a few hundred units); the faults seen were 1 to 1,200.
const TOL = 0.05;

// Four shapes, each in two of the four rotations, three parts per pair.
const SHAPES = concaveShapes(41, 4, [64, 96]);
const PARTS = [];
SHAPES.forEach((s, k) => {
  for (const rotation of [ROTATIONS[k], ROTATIONS[(k + 1) % 4]]) {
    const polygon = rotated(s.polygon, rotation);
    for (let copy = 0; copy < 2; copy++) PARTS.push({ id: PARTS.length, rotation, source: `${s.kind}${k}`, polygon });
  }
});
const NFP_CACHE = nfpCacheFor(PARTS);

const moveTo = (polygon, p) => translate(polygon, p.x, p.y);

for (const [name, sheet] of [['wavy sheet', blobSheet(3, 110)], ['slotted sheet', slottedSheet(300, 200)]]) {
  for (const fn of ['nfpPlacePaths', 'nfpPlacePathsC2']) {
    for (const spacing of [0, 2]) {
      test(`${fn} on the ${name}, spacing ${spacing}: every part inside, none on another`, () => {
        const { result, error } = runInChild(fn, { paths: PARTS, binPolygon: sheet, nfpCache: NFP_CACHE, config: { spacing } });
        assert.equal(error, undefined);
        const byId = new Map(PARTS.map((p) => [p.id, p]));
        const outlines = result.placements.map((p) => moveTo(byId.get(p.id).polygon, p));
        assert.ok(outlines.length >= 4, `${outlines.length} placed`);
        assert.equal(result.numPlaced + result.numUnplaced, PARTS.length);
        assert.deepEqual(checkPlacement({ bin: sheet, parts: outlines, tol: TOL, minGap: spacing > 0 ? spacing - 0.01 : 0 }), []);
      });
    }
  }
}

// Parts whose no-fit polygons are under 0.1 square units: such rings were
// taken for rounding slivers and dropped, and every part went onto the first.
// The greedy placer is exact up to its 1e-7 rounding; the Clipper placer simplifies
// its union at 0.01 units, so overlaps up to that depth along an edge are its
// tolerance (a quarter of the perimeter times 0.01, well under a part's area).
const scaled = (ring, k) => ring.map((p) => ({ x: p.x * k, y: p.y * k }));
const perimeter = (ring) => ring.reduce((s, p, i) => {
  const q = ring[(i + 1) % ring.length];
  return s + Math.hypot(q.x - p.x, q.y - p.y);
}, 0);
const SMALL_SHEETS = [
  ['0.12 x 0.1 rectangles on a 1 x 0.6 sheet', rect(0, 0, 1, 0.6),
    Array.from({ length: 10 }, (_, id) => ({ id, rotation: 0, source: 'tag', polygon: rect(0, 0, 0.12, 0.1) }))],
  ['the concave parts at 1/250 on the slotted sheet', scaled(slottedSheet(300, 200), 0.004),
    PARTS.map((p) => ({ ...p, polygon: scaled(p.polygon, 0.004) }))],
];
for (const [name, sheet, parts] of SMALL_SHEETS) {
  const cache = nfpCacheFor(parts);
  const smallest = Math.min(...parts.map((p) => Math.abs(area(p.polygon))));
  for (const fn of ['nfpPlacePaths', 'nfpPlacePathsC2']) {
    for (const spacing of [0, 0.01]) {
      test(`${fn}, ${name}, spacing ${spacing}: none on another`, () => {
        const { result, error } = runInChild(fn, { paths: parts, binPolygon: sheet, nfpCache: cache, config: { spacing } });
        assert.equal(error, undefined);
        const byId = new Map(parts.map((p) => [p.id, p]));
        const outlines = result.placements.map((p) => moveTo(byId.get(p.id).polygon, p));
        assert.ok(outlines.length >= 4, `${outlines.length} placed`);
        const tol = fn === 'nfpPlacePaths' ? 1e-6 : 0.0025 * Math.max(...parts.map((p) => perimeter(p.polygon)));
        assert.ok(tol < smallest / 5);
        assert.deepEqual(checkPlacement({ bin: sheet, parts: outlines, tol }), []);
      });
    }
  }
}

// A point well inside a ring: the centre of its largest ear.
function innerPoint(ring) {
  let best = null;
  for (const t of triangulate(ring)) {
    const a = Math.abs(area(t));
    if (!best || a > best.a) best = { a, x: (t[0].x + t[1].x + t[2].x) / 3, y: (t[0].y + t[1].y + t[2].y) / 3 };
  }
  return best;
}

test('no-fit polygons of hole-free concave blobs: a hole only where B stands free', () => {
  const shapes = blobs(51, 13, 80);
  let children = 0;
  for (let i = 0; i < 12; i++) {
    const A = shapes[i];
    const B = rotated(shapes[i + 1], ROTATIONS[i % 4]);
    for (const polygon of addon.calculateNFP({ A, B })) {
      for (const child of polygon.children) {
        children++;
        const p = innerPoint(child);
        assert.ok(p, 'a child without area');
        const moved = translate(B, p.x - B[0].x, p.y - B[0].y);
        const overlap = intersectionArea(A, moved);
        assert.ok(overlap <= TOL, `pair ${i}: B at a child of the no-fit polygon overlaps A by ${overlap}`);
      }
    }
  }
  // Blobs have no pocket that holds another blob.
  assert.equal(children, 0);
});

// Sheets and parts (seed, sheet radius, part) where the integer engine's
// rounding once left splinters beside the true inner-fit region.
const SPLINTERED = [[1, 115, 1, 0], [2, 130, 1, 0], [4, 160, 0, 0], [10, 250, 0, 90]];

test('inner-fit polygons of wavy sheets: every vertex keeps the part inside', () => {
  let vertices = 0;
  for (const [seed, radius, k, rotation] of SPLINTERED) {
    const sheet = blobSheet(seed, radius);
    const B = rotated(concaveShapes(seed * 7, 4, [64, 128])[k].polygon, rotation);
    for (const ring of addon.calculateIFP({ A: sheet, B })) {
      for (const v of ring) {
        vertices++;
        const moved = translate(B, v.x - B[0].x, v.y - B[0].y);
        const outside = Math.abs(area(moved)) - intersectionArea(moved, sheet);
        assert.ok(outside <= TOL, `sheet ${seed}: the part at ${JSON.stringify(v)} lies ${outside} outside`);
      }
    }
  }
  assert.ok(vertices > 0);
});

test('refusals name the input: bin, hole, cache entry; unusable parts stay unplaced', () => {
  const square = rect(0, 0, 10, 10);
  // Crossing itself, with more area on one side than the other.
  const bowtie = [{ x: 0, y: 0 }, { x: 100, y: 100 }, { x: 100, y: 0 }, { x: 0, y: 60 }];
  const sheet = rect(0, 0, 100, 100);
  const part = (id, polygon) => ({ id, rotation: 0, source: `p${id}`, polygon });
  for (const fn of ['nfpPlacePaths', 'nfpPlacePathsC2']) {
    const prefix = fn === 'nfpPlacePathsC2' ? 'C++ NFP Clipper2 error: ' : '';
    const r = runInChild(fn, { paths: [part(0, square)], binPolygon: bowtie, nfpCache: [], config: { spacing: 0 } });
    assert.equal(r.error.message, `${prefix}binPolygon: the outline crosses or touches itself`);
    // A symmetric bow-tie has no area at all: refused too, not taken for an empty sheet.
    const even = runInChild(fn, { paths: [part(0, square)], binPolygon: [{ x: 0, y: 0 }, { x: 100, y: 100 }, { x: 100, y: 0 }, { x: 0, y: 100 }],
      nfpCache: [], config: { spacing: 0 } });
    assert.equal(even.error.message, `${prefix}binPolygon: the outline crosses or touches itself`);
    const flat = runInChild(fn, { paths: [part(0, square)], binPolygon: [{ x: 0, y: 0 }, { x: 50, y: 0 }, { x: 100, y: 0 }],
      nfpCache: [], config: { spacing: 0 } });
    assert.equal(flat.error.message, `${prefix}binPolygon: the outline has no area`);
    // A bowtie and a part without area among good ones: the call places the rest.
    const parts = [part(0, square), part(1, bowtie.map((p) => ({ x: p.x / 10, y: p.y / 10 }))),
      part(2, [{ x: 0, y: 0 }, { x: 5, y: 5 }, { x: 9, y: 9 }]), part(3, square)];
    const ok = runInChild(fn, { paths: parts, binPolygon: sheet, nfpCache: nfpCacheFor([parts[0], parts[3]]), config: { spacing: 0 } });
    assert.equal(ok.error, undefined, JSON.stringify(ok.error));
    assert.deepEqual(ok.result.placements.map((p) => p.id), [0, 3]);
    assert.equal(ok.result.numUnplaced, 2);
    assert.ok(ok.lines.some((l) => l.includes('Part 1 (id 1) skipped: the outline crosses or touches itself')), ok.lines.join('\n'));
    assert.ok(ok.lines.some((l) => l.includes('Part 2 (id 2) skipped: fewer than 3 points or no area')));
    // An empty no-fit polygon would let the two parts land on each other.
    const empty = [{ A: 0, B: 1, Arotation: 0, Brotation: 0, nfp: [] }];
    const blind = runInChild(fn, { paths: [part(0, square), part(1, square)], binPolygon: sheet, nfpCache: empty, config: { spacing: 0 } });
    assert.equal(blind.error.name, fn === 'nfpPlacePaths' ? 'RangeError' : 'Error');
    assert.equal(blind.error.message, `${prefix}nfpCache[0] (A 0, B 1, Arotation 0, Brotation 0): ` +
      'the no-fit polygon is empty; the two parts would be placed blind');
  }
  assert.throws(() => addon.calculateIFP({ A: bowtie, B: square }),
    { name: 'RangeError', message: 'A: the outline crosses or touches itself' });
  assert.throws(() => addon.calculateNFP({ A: square, B: bowtie }),
    { name: 'RangeError', message: 'B: the outline crosses or touches itself' });
  const holed = Object.assign(rect(0, 0, 50, 50), { children: [rect(200, 200, 210, 210)] });
  assert.throws(() => addon.calculateNFP({ A: holed, B: square }),
    { name: 'RangeError', message: 'A.children[0]: the hole lies outside its outline' });
});

test('the first part never stands on an inner-fit vertex that leaves the sheet', () => {
  const sheet = rect(0, 0, 100, 100);
  const square = rect(0, 0, 10, 10);
  // A splinter left of the true region, where the part would hang off the sheet.
  const splinter = [{ x: -20, y: 50 }, { x: -19.99, y: 50 }, { x: -19.99, y: 50.01 }];
  const { result } = runInChild('nfpPlacePathsC2', { paths: [{ id: 0, rotation: 0, source: 's', polygon: square }],
    binPolygon: sheet, nfpCache: [], ifpCache: [{ source: 's', rotation: 0, ifp: [splinter, rect(0, 0, 90, 90)] }],
    config: { spacing: 0 } });
  assert.equal(result.numPlaced, 1);
  assert.deepEqual(checkPlacement({ bin: sheet, parts: [translate(square, result.placements[0].x, result.placements[0].y)] }), []);
});

test('no-fit polygons of symmetric stars turned half a turn: computed, and right', () => {
  // Pairs on which Boost.Polygon's polygon formation once took the process down.
  for (const seed of [2, 5, 9]) {
    const star = concaveShapes(seed * 17, 3, [64])[1].polygon;
    const A = rotated(star, 90);
    const B = rotated(star, 270);
    const { result, error } = runInChild('calculateNFP', { A, B });
    assert.equal(error, undefined);
    assert.equal(result.length, 1);
    let worst = 0;
    for (const v of result[0]) worst = Math.max(worst, intersectionArea(A, translate(B, v.x - B[0].x, v.y - B[0].y)));
    assert.ok(worst <= TOL, `seed ${seed}: B on the no-fit boundary overlaps A by ${worst}`);
    const inside = innerPoint(result[0]);
    assert.ok(intersectionArea(A, translate(B, inside.x - B[0].x, inside.y - B[0].y)) > 1, `seed ${seed}`);
  }
});
