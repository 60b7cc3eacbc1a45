'use strict';
// Parts that fit their room with no clearance: as tall or as wide as the bin,
// both, a diamond whose tips touch top and bottom, lanes exactly as wide as
// the part around a bin hole. calculateIFP must answer a (flat) region, and
// both placers must place them, judged by support/geometry.js.
const test = require('node:test');
const assert = require('node:assert/strict');
const addon = require('..');
const g = require('./support/geometry');
const { runInChild } = require('./support/run_in_child');

const { rect, withChildren } = g;
const bin = rect(0, 0, 20, 10);
const diamond = [{ x: 2, y: 0 }, { x: 4, y: 5 }, { x: 2, y: 10 }, { x: 0, y: 5 }];
const lanes = withChildren(rect(0, 0, 20, 20), [rect(5, 5, 15, 15)]);

// name, bin, part, the box of the positions of the part's first point, how
// many copies fill the bin.
const CASES = [
  ['4 x 10, as tall as the bin', bin, rect(0, 0, 4, 10), { minX: 0, minY: 0, maxX: 16, maxY: 0 }, 5],
  ['20 x 2, as wide as the bin', bin, rect(0, 0, 20, 2), { minX: 0, minY: 0, maxX: 0, maxY: 8 }, 5],
  ['20 x 10, the bin itself', bin, rect(0, 0, 20, 10), { minX: 0, minY: 0, maxX: 0, maxY: 0 }, 1],
  ['19.9999 x 10', bin, rect(0, 0, 19.9999, 10), { minX: 0, minY: 0, maxX: 0.0001, maxY: 0 }, 1],
  ['a diamond 10 tall', bin, diamond, { minX: 2, minY: 0, maxX: 18, maxY: 0 }, 5],
  ['5 x 5 in the 5-wide lanes around a hole', lanes, rect(0, 0, 5, 5), { minX: 0, minY: 0, maxX: 15, maxY: 15 }, 12],
];

// Rounding of the integer engine's 2^50 scale, a few steps of it.
const EXACT = 1e-11;

test('calculateIFP answers a fit with no clearance, every position of it inside the bin', () => {
  for (const [name, A, B, want] of CASES) {
    const ifp = addon.calculateIFP({ A, B });
    assert.ok(ifp.length >= 1, `${name}: no region`);
    const b = g.box(ifp.flatMap((p) => p));
    for (const k of ['minX', 'minY', 'maxX', 'maxY']) {
      assert.ok(Math.abs(b[k] - want[k]) < EXACT, `${name}: ${k} ${b[k]}, not ${want[k]}`);
    }
    for (const ring of ifp.flatMap((p) => [p, ...p.children])) {
      for (const v of ring) {
        const moved = g.translate(B, v.x - B[0].x, v.y - B[0].y);
        assert.deepEqual(g.checkPlacement({ bin: A, holes: A.children || [], parts: [moved], tol: 1e-9 }), [], `${name} at ${v.x}, ${v.y}`);
      }
    }
  }
  // The lanes form a ring around the hole: positions in the middle of each
  // side, none over the hole.
  const ring = addon.calculateIFP({ A: lanes, B: rect(0, 0, 5, 5) });
  for (const [x, y, inside] of [[7.5, 0, true], [15, 7.5, true], [7.5, 15, true], [0, 7.5, true], [7.5, 7.5, false], [2, 2, false]]) {
    const near = ring.flatMap((p) => [p, ...p.children]).some((r) => g.distanceToRing(x, y, r) < EXACT);
    assert.equal(near, inside, `lanes at ${x}, ${y}`);
  }
});

test('a fit wider than the part by far more than the rounding keeps its area', () => {
  const ifp = addon.calculateIFP({ A: rect(0, 0, 4 + 3e-8, 10), B: rect(0, 0, 4, 5) });
  assert.equal(ifp.length, 1);
  const b = g.box(ifp[0]);
  assert.ok(Math.abs(b.maxX - 3e-8) < 1e-12 && Math.abs(b.maxY - 5) < EXACT, JSON.stringify(b));
  // Still nothing for a part that is larger than the bin by a hair.
  assert.deepEqual(addon.calculateIFP({ A: bin, B: rect(0, 0, 4, 10 + 1e-9) }), []);
});

function nfpCacheOf(parts) {
  const nfp = addon.calculateNFP({ A: parts[0].polygon, B: parts[0].polygon });
  return parts.flatMap((a) => parts.map((b) => ({ A: a.id, B: b.id, Arotation: 0, Brotation: 0, nfp })));
}

// Overlaps within the greedy placer's documented resolution (5e-8 of the
// magnitudes it meets, along edges of length 10 or so).
const TOL = 1e-4;

for (const fn of ['nfpPlacePaths', 'nfpPlacePathsC2']) {
  test(`${fn} places parts that fit with no clearance, copy after copy`, () => {
    for (const [name, A, B, , fill] of CASES) {
      // One copy more than there is room for: the last stays unplaced.
      const paths = Array.from({ length: fill + 1 }, (_, i) => ({ id: i, rotation: 0, source: 'p', polygon: B }));
      const { result, error } = runInChild(fn, {
        paths, binPolygon: A, binChildren: A.children || [], nfpCache: nfpCacheOf(paths), config: { spacing: 0 },
      });
      assert.equal(error, undefined, name);
      // Every copy that fits, the single-point fit left between two placed
      // parts in the lanes too.
      assert.equal(result.numPlaced, fill, `${name}: ${result.numPlaced} of ${fill} placed`);
      const placed = result.placements.map((p) => g.translate(B, p.x, p.y));
      assert.deepEqual(g.checkPlacement({ bin: A, holes: A.children || [], parts: placed, tol: TOL }), [], name);
    }
  });
}

test('nfpPlacePathsC2 places exact fits from an ifpCache that calculateIFP filled', () => {
  const B = rect(0, 0, 4, 10);
  const paths = Array.from({ length: 5 }, (_, i) => ({ id: i, rotation: 0, source: 'p', polygon: B }));
  const { result } = runInChild('nfpPlacePathsC2', {
    paths, binPolygon: bin, nfpCache: nfpCacheOf(paths), config: { spacing: 0 },
    ifpCache: [{ source: 'p', rotation: 0, ifp: addon.calculateIFP({ A: bin, B }) }],
  });
  assert.equal(result.numPlaced, 5);
  const placed = result.placements.map((p) => g.translate(B, p.x, p.y));
  assert.deepEqual(g.checkPlacement({ bin, parts: placed, tol: TOL }), []);
});

test('both placers fill a bin that parts tile with no clearance left', () => {
  // Four 4 x 5 parts in a 10 x 10 bin: the second row stands exactly on the
  // first and touches the bin's top edge, where the free space has no area.
  // Twelve 5 x 4 parts in a 20 x 12 bin: three full rows. Twenty 4 x 3
  // parts in it: the last goes into a slot exactly its own height between
  // two placed parts, at the bin's edge, where the no-fit polygons of the
  // two only touch and their union leaves no gap.
  const tilings = [
    [rect(0, 0, 10, 10), rect(0, 0, 4, 5), 4],
    [rect(0, 0, 20, 12), rect(0, 0, 5, 4), 12],
    [rect(0, 0, 20, 12), rect(0, 0, 4, 3), 20],
  ];
  for (const [A, B, fill] of tilings) {
    const paths = Array.from({ length: fill }, (_, i) => ({ id: i, rotation: 0, source: 'p', polygon: B }));
    for (const fn of ['nfpPlacePaths', 'nfpPlacePathsC2']) {
      const { result } = runInChild(fn, { paths, binPolygon: A, nfpCache: nfpCacheOf(paths), config: { spacing: 0 } });
      assert.equal(result.numPlaced, fill, `${fn}: ${JSON.stringify(result.placements)}`);
      const placed = result.placements.map((p) => g.translate(B, p.x, p.y));
      assert.deepEqual(g.checkPlacement({ bin: A, parts: placed, tol: TOL }), [], fn);
    }
  }
});
