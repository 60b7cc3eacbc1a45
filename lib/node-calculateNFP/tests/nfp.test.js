'use strict';
// No-fit polygons of both engines and inner-fit polygons, judged by the
// independent geometry of support/geometry.js.
const test = require('node:test');
const assert = require('node:assert/strict');
const addon = require('..');
const g = require('./support/geometry');

const { rect, withChildren } = g;

// Positions of B's first point sampled over the result's box: inside the
// region (and away from its boundary) B must overlap A; outside, it must not.
function assertNfpSeparates(A, B, nfp, { samples = 400, seed = 1, holesOfA = [] } = {}) {
  const rnd = g.random(seed);
  const b = g.box(nfp.flatMap((p) => p));
  const pad = 0.2 * Math.max(b.maxX - b.minX, b.maxY - b.minY);
  let inside = 0;
  for (let k = 0; k < samples; k++) {
    const x = b.minX - pad + rnd() * (b.maxX - b.minX + 2 * pad);
    const y = b.minY - pad + rnd() * (b.maxY - b.minY + 2 * pad);
    const rings = nfp.flatMap((p) => [p, ...p.children]);
    if (rings.some((r) => g.distanceToRing(x, y, r) < 1e-3)) continue;
    const inNfp = nfp.some((p) => g.insideRegion(x, y, p, p.children));
    const moved = g.translate(B, x - B[0].x, y - B[0].y);
    let overlap = g.intersectionArea(A, moved);
    for (const h of holesOfA) overlap -= g.intersectionArea(h, moved);
    assert.equal(inNfp, overlap > 1e-9, `B's first point at (${x}, ${y}): overlap ${overlap}`);
    if (inNfp) inside++;
  }
  assert.ok(inside > samples / 10, 'the samples reach the inside');
}

const lShape = [{ x: 0, y: 0 }, { x: 60, y: 0 }, { x: 60, y: 20 }, { x: 20, y: 20 }, { x: 20, y: 50 }, { x: 0, y: 50 }];
const hexagon = [{ x: 10, y: 0 }, { x: 20, y: 5 }, { x: 20, y: 15 }, { x: 10, y: 20 }, { x: 0, y: 15 }, { x: 0, y: 5 }];

test('two squares: both engines give the square from (-2, -2) to (10, 10)', () => {
  const A = rect(0, 0, 10, 10);
  const B = rect(0, 0, 2, 2);
  const integer = addon.calculateNFP({ A, B });
  const clipper = addon.calculateNFPC2({ A, B });
  assert.equal(integer.length, 1);
  assert.equal(clipper.length, 1);
  assert.deepEqual(integer[0].children, []);
  const scale = 214748367.9 / 10 / 12; // a tenth of the 32-bit range, over the extent
  const bi = g.box(integer[0]);
  for (const [v, want] of [[bi.minX, -2], [bi.minY, -2], [bi.maxX, 10], [bi.maxY, 10]]) {
    assert.ok(Math.abs(v - want) < 2 / scale, `${v} near ${want}`); // one truncation in A, one in B
  }
  assert.deepEqual(g.box(clipper[0]), { minX: -2, minY: -2, maxX: 10, maxY: 10 });
  assert.ok(g.symmetricDifferenceArea(integer[0], clipper[0]) < 1e-5 * 144);
  // B started from its far corner moves the result by (2, 2).
  const turned = [{ x: 2, y: 2 }, { x: 0, y: 2 }, { x: 0, y: 0 }, { x: 2, y: 0 }];
  assert.deepEqual(g.box(addon.calculateNFPC2({ A, B: turned })[0]), { minX: 0, minY: 0, maxX: 12, maxY: 12 });
});

test('an L-shape against a convex part: the engines agree and the region separates', () => {
  for (const [A, B] of [[lShape, hexagon], [hexagon, lShape]]) {
    const integer = addon.calculateNFP({ A, B });
    const clipper = addon.calculateNFPC2({ A, B });
    assert.equal(integer.length, 1);
    assert.equal(clipper.length, 1);
    const diff = g.symmetricDifferenceArea(integer[0], clipper[0]);
    assert.ok(diff < 1e-5 * Math.abs(g.area(clipper[0])), `symmetric difference ${diff}`);
    assertNfpSeparates(A, B, integer);
    assertNfpSeparates(A, B, clipper, { seed: 2 });
  }
  // Winding does not matter.
  const reversed = lShape.slice().reverse();
  const a = addon.calculateNFPC2({ A: lShape, B: hexagon })[0];
  const b = addon.calculateNFPC2({ A: reversed, B: hexagon })[0];
  assert.ok(g.symmetricDifferenceArea(a, b) < 1e-6);
});

test('a part with a hole large enough for the other gives a child ring', () => {
  const A = withChildren(rect(0, 0, 100, 100), [rect(20, 20, 80, 80)]);
  const B = rect(0, 0, 10, 10);
  const nfp = addon.calculateNFP({ A, B });
  assert.equal(nfp.length, 1);
  assert.equal(nfp[0].children.length, 1);
  assert.deepEqual(roundBox(nfp[0].children[0]), { minX: 20, minY: 20, maxX: 70, maxY: 70 });
  assertNfpSeparates(A, B, nfp, { holesOfA: A.children });
  // The Clipper engine ignores holes: its region has none.
  const clipper = addon.calculateNFPC2({ A, B });
  assert.deepEqual(clipper[0].children, []);
  // Empty or absent children are no holes.
  assert.deepEqual(addon.calculateNFP({ A: withChildren(rect(0, 0, 10, 10), []), B }),
    addon.calculateNFP({ A: rect(0, 0, 10, 10), B }));
});

function roundBox(ring) {
  const b = g.box(ring);
  return Object.fromEntries(Object.entries(b).map(([k, v]) => [k, Math.round(v * 1e4) / 1e4]));
}

test('calculateIFP of a rectangle bin, with and without a hole', () => {
  const bin = rect(0, 0, 100, 50);
  const part = rect(0, 0, 10, 5);
  let ifp = addon.calculateIFP({ A: bin, B: part });
  assert.equal(ifp.length, 1);
  assert.deepEqual(ifp[0].children, []);
  assert.deepEqual(roundBox(ifp[0]), { minX: 0, minY: 0, maxX: 90, maxY: 45 });

  const fromCorner = [{ x: 10, y: 5 }, { x: 0, y: 5 }, { x: 0, y: 0 }, { x: 10, y: 0 }];
  assert.deepEqual(roundBox(addon.calculateIFP({ A: bin, B: fromCorner })[0]), { minX: 10, minY: 5, maxX: 100, maxY: 50 });

  const clockwise = bin.slice().reverse();
  assert.deepEqual(roundBox(addon.calculateIFP({ A: clockwise, B: part })[0]), { minX: 0, minY: 0, maxX: 90, maxY: 45 });

  ifp = addon.calculateIFP({ A: withChildren(bin, [rect(40, 20, 60, 30)]), B: part });
  assert.equal(ifp.length, 1);
  assert.equal(ifp[0].children.length, 1);
  assert.deepEqual(roundBox(ifp[0]), { minX: 0, minY: 0, maxX: 90, maxY: 45 });
  assert.deepEqual(roundBox(ifp[0].children[0]), { minX: 30, minY: 15, maxX: 60, maxY: 30 });

  // A hole at the bin's edge notches the region instead of making a child.
  ifp = addon.calculateIFP({ A: withChildren(bin, [rect(0, 0, 20, 20)]), B: part });
  assert.equal(ifp.length, 1);
  assert.deepEqual(ifp[0].children, []);
  assert.ok(!g.insideRegion(5, 5, ifp[0]) && g.insideRegion(25, 5, ifp[0]));

  // A non-array children on calculateIFP's inputs is no holes.
  assert.deepEqual(addon.calculateIFP({ A: withChildren(bin, 'none'), B: part }), addon.calculateIFP({ A: bin, B: part }));
});

test('calculateIFP: an hourglass bin falls apart, a part too large fits nowhere', () => {
  const hourglass = [{ x: 0, y: 0 }, { x: 40, y: 0 }, { x: 40, y: 20 }, { x: 22, y: 20 }, { x: 22, y: 30 }, { x: 40, y: 30 },
    { x: 40, y: 50 }, { x: 0, y: 50 }, { x: 0, y: 30 }, { x: 18, y: 30 }, { x: 18, y: 20 }, { x: 0, y: 20 }];
  assert.equal(addon.calculateIFP({ A: hourglass, B: rect(0, 0, 10, 10) }).length, 2);
  assert.deepEqual(addon.calculateIFP({ A: rect(0, 0, 100, 50), B: rect(0, 0, 120, 5) }), []);
});

test('calculateNFPC2: inputs under three points give [] without reading points', () => {
  const noCoordinates = [{}, {}, {}, {}];
  assert.deepEqual(addon.calculateNFPC2({ A: [{ x: 0, y: 0 }, { x: 1, y: 0 }], B: noCoordinates }), []);
  assert.deepEqual(addon.calculateNFPC2({ A: noCoordinates, B: [{}] }), []);
  const A = withChildren(rect(0, 0, 10, 10), [rect(2, 2, 8, 8)]);
  assert.deepEqual(addon.calculateNFPC2({ A, B: rect(0, 0, 1, 1) }), addon.calculateNFPC2({ A: rect(0, 0, 10, 10), B: rect(0, 0, 1, 1) }));
});

test('large sheet coordinates stay exact enough in both engines', () => {
  const A = rect(5000, 3000, 5400, 3300);
  const B = lShape;
  const integer = addon.calculateNFP({ A, B });
  const clipper = addon.calculateNFPC2({ A, B });
  // The integer engine's unit is 1 / scale (about 2.5e-4 here) per coordinate.
  const diff = g.symmetricDifferenceArea(integer[0], clipper[0]);
  assert.ok(diff < 1e-5 * Math.abs(g.area(clipper[0])), `symmetric difference ${diff}`);
});
