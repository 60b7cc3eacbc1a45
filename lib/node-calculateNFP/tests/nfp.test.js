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

// Zigzag stars: every second vertex reflex, the pairs whose sums take the
// convex-piece route.
function zigzag(rnd, n, r) {
  return Array.from({ length: n }, (_, i) => {
    const a = (i / n) * 2 * Math.PI;
    const q = i % 2 ? r * (0.45 + 0.2 * rnd()) : r;
    return { x: r + q * Math.cos(a), y: r + q * Math.sin(a) };
  });
}

// Starts at the vertex of largest x (then largest y), repeats it at the end,
// and runs the given way round.
function assertRingForm(ring, counterClockwise, what) {
  const first = ring[0];
  const last = ring[ring.length - 1];
  assert.deepEqual([last.x, last.y], [first.x, first.y], `${what}: closed`);
  for (const p of ring) assert.ok(p.x < first.x || (p.x === first.x && p.y <= first.y), `${what}: starts at its largest x`);
  assert.equal(g.area(ring) > 0, counterClockwise, `${what}: orientation`);
}

test('heavily concave pairs: the region separates, in the rings\' fixed form', () => {
  const rnd = g.random(7);
  for (const [n, m] of [[24, 16], [60, 40], [90, 90]]) {
    const A = zigzag(rnd, n, 40);
    const B = zigzag(rnd, m, 20);
    const nfp = addon.calculateNFP({ A, B });
    assert.equal(nfp.length, 1);
    assertRingForm(nfp[0], true, `${n} x ${m}`);
    assertNfpSeparates(A, B, nfp, { samples: 150, seed: n });
    const clipper = addon.calculateNFPC2({ A, B });
    assert.ok(g.symmetricDifferenceArea(nfp[0], clipper[0]) < 1e-6 * Math.abs(g.area(clipper[0])));
  }
  // A hole of A that B fits in: the child runs clockwise, in the same form.
  const A = withChildren(zigzag(rnd, 40, 60), [rect(40, 40, 80, 80)]);
  const nfp = addon.calculateNFP({ A, B: rect(0, 0, 10, 10) });
  assert.equal(nfp[0].children.length, 1);
  assertRingForm(nfp[0].children[0], false, 'child');
  assertNfpSeparates(A, rect(0, 0, 10, 10), nfp, { holesOfA: A.children });
});

test('inner-fit rings: clockwise without bin holes, counter-clockwise outlines with them', () => {
  const part = rect(0, 0, 10, 5);
  assertRingForm(addon.calculateIFP({ A: rect(0, 0, 100, 50), B: part })[0], false, 'no holes');
  const holed = addon.calculateIFP({ A: withChildren(rect(0, 0, 100, 50), [rect(40, 20, 60, 30)]), B: part })[0];
  assertRingForm(holed, true, 'outline');
  assertRingForm(holed.children[0], false, 'child');
});

test('exact over the accepted range: 1e7 to 1e10 sheets keep the part inside', () => {
  const part = [{ x: 0, y: 0 }, { x: 7.3, y: 0.4 }, { x: 5, y: 3.1 }, { x: 1, y: 2 }];
  for (const S of [1e7, 1e8, 1e10]) {
    // A notched sheet, so that the fit is no plain rectangle.
    const sheet = [{ x: 0, y: 0 }, { x: S, y: 0 }, { x: S, y: S / 2 }, { x: S * 0.6, y: S * 0.45 }, { x: 0, y: S / 2 }];
    const ifp = addon.calculateIFP({ A: sheet, B: part });
    assert.equal(ifp.length, 1, `${S}`);
    let worst = 0;
    for (const v of ifp[0]) {
      for (const p of g.translate(part, v.x, v.y)) {
        if (!g.insideRegion(p.x, p.y, sheet)) worst = Math.max(worst, g.distanceToRing(p.x, p.y, sheet));
      }
    }
    // The inputs themselves hold about 16 digits.
    assert.ok(worst <= 1e-14 * S, `sheet ${S}: the part sticks out by ${worst}`);
    const nfp = addon.calculateNFP({ A: rect(S / 2, S / 4, S / 2 + 10, S / 4 + 5), B: part });
    const b = g.box(nfp[0]);
    for (const [v, want] of [[b.minX, S / 2 - 7.3], [b.maxX, S / 2 + 10], [b.minY, S / 4 - 3.1], [b.maxY, S / 4 + 5]]) {
      assert.ok(Math.abs(v - want) <= 1e-14 * S, `sheet ${S}: ${v} for ${want}`);
    }
  }
});

test('work limits: large calls answer or throw a RangeError naming the argument', () => {
  const circle = (n, r) => Array.from({ length: n }, (_, i) => ({ x: r * Math.cos((2 * Math.PI * i) / n), y: r * Math.sin((2 * Math.PI * i) / n) }));
  const big = circle(100000, 500);
  for (const fn of ['calculateNFP', 'calculateNFPC2', 'calculateIFP']) {
    assert.equal(addon[fn]({ A: big, B: rect(0, 0, 10, 5) }).length, 1, fn);
    assert.throws(() => addon[fn]({ A: circle(100001, 500), B: rect(0, 0, 1, 1) }),
      { name: 'RangeError', message: 'A: 100001 points, more than the 100000 taken' });
    assert.throws(() => addon[fn]({ A: rect(0, 0, 1, 1), B: circle(100001, 5) }), { name: 'RangeError', message: /^B: 100001 points/ });
    assert.throws(() => addon[fn]({ A: circle(6000, 500), B: circle(5000, 5) }),
      { name: 'RangeError', message: 'A, B: 6000 x 5000 points make more than the 25000000 edge pairs taken' });
    const rnd = g.random(3);
    assert.throws(() => addon[fn]({ A: zigzag(rnd, 2000, 40), B: zigzag(rnd, 2000, 25) }),
      { name: 'RangeError', message: 'A, B: the convolution of the two outlines has more than 150000 edges; give the outlines fewer points' });
  }
  // Holes count towards a polygon's points.
  const holed = withChildren(rect(-600, -600, 600, 600), [circle(100000, 500)]);
  assert.throws(() => addon.calculateNFP({ A: holed, B: rect(0, 0, 1, 1) }), { message: 'A: 100004 points, more than the 100000 taken' });
});

test('rings without area or crossing themselves are refused by both engines', () => {
  const flat = [{ x: 0, y: 0 }, { x: 5, y: 0 }, { x: 10, y: 0 }];
  const bowtie = [{ x: 0, y: 0 }, { x: 10, y: 10 }, { x: 10, y: 0 }, { x: 0, y: 6 }];
  for (const fn of ['calculateNFP', 'calculateNFPC2', 'calculateIFP']) {
    assert.throws(() => addon[fn]({ A: flat, B: rect(0, 0, 1, 1) }), { name: 'RangeError', message: 'A: the outline has no area' });
    assert.throws(() => addon[fn]({ A: rect(0, 0, 20, 20), B: bowtie }), { name: 'RangeError', message: 'B: the outline crosses or touches itself' });
  }
  const flatHole = withChildren(rect(0, 0, 20, 20), [[{ x: 2, y: 2 }, { x: 4, y: 4 }, { x: 6, y: 6 }]]);
  assert.throws(() => addon.calculateNFP({ A: flatHole, B: rect(0, 0, 1, 1) }), { name: 'RangeError', message: 'A.children[0]: the hole has no area' });
});

// A comb: straight bottom, `teeth` zigzags along the top, every tooth 10 high.
function comb(teeth, width = 1000) {
  const pts = [{ x: 0, y: 0 }, { x: width, y: 0 }];
  for (let i = 0; i <= 2 * teeth; i++) pts.push({ x: width - (i * width) / (2 * teeth), y: i % 2 ? 110 : 100 });
  return pts;
}

test('a comb-shaped bin, its teeth side by side along x, fits as the same comb turned a quarter', () => {
  const turn = (ring) => ring.map((p) => ({ x: -p.y, y: p.x }));
  const back = (ring) => ring.map((p) => ({ x: p.y, y: -p.x }));
  const part = [{ x: 0, y: 0 }, { x: 30, y: 0 }, { x: 12, y: 40 }];
  // 400 teeth: every horizontal line through them meets some 800 edges,
  // every vertical one 2.
  const bin = comb(400);
  const along = addon.calculateIFP({ A: bin, B: part });
  const across = addon.calculateIFP({ A: turn(bin), B: turn(part) }).map(back);
  assert.equal(along.length, 1);
  assert.equal(across.length, 1);
  assert.ok(g.symmetricDifferenceArea(along[0], across[0]) < 1e-9, 'the two answers differ');
  // Rings still start at their vertex of largest x, then largest y.
  const first = along[0][0];
  assert.ok(along[0].every((p) => p.x < first.x || (p.x === first.x && p.y <= first.y)));
  assert.deepEqual(along[0][along[0].length - 1], first);
  const b = g.box(along[0]);
  assert.ok(Math.abs(b.minX) < 1e-9 && Math.abs(b.maxX - 970) < 1e-9 && Math.abs(b.minY) < 1e-9, JSON.stringify(b));
  // The part's apex reaches into the teeth.
  assert.ok(b.maxY > 60 && b.maxY < 70, JSON.stringify(b));
});

test('work limits are checked before the work: long straight runs answer, a long comb is refused', () => {
  // A rectangle given by 99996 points, most of them on its straight sides.
  const q = 24999;
  const sides = [];
  for (let i = 0; i < q; i++) sides.push({ x: (i * 1000) / q, y: 0 });
  for (let i = 0; i < q; i++) sides.push({ x: 1000, y: (i * 500) / q });
  for (let i = 0; i < q; i++) sides.push({ x: 1000 - (i * 1000) / q, y: 500 });
  for (let i = 0; i < q; i++) sides.push({ x: 0, y: 500 - (i * 500) / q });
  const nfp = addon.calculateNFP({ A: sides, B: rect(0, 0, 4, 2) });
  assert.equal(nfp.length, 1);
  const b = g.box(nfp[0]);
  for (const [v, want] of [[b.minX, -4], [b.minY, -2], [b.maxX, 1000], [b.maxY, 500]]) assert.ok(Math.abs(v - want) < 1e-9, `${v} for ${want}`);
  // 25000 teeth around a triangle: an answer. The triangle inside them: more
  // convolution edges (every tooth's gap holds a corner) than taken.
  const triangle = [{ x: 0, y: 0 }, { x: 3, y: 0 }, { x: 1, y: 2 }];
  for (const fn of ['calculateNFP', 'calculateNFPC2']) assert.equal(addon[fn]({ A: comb(25000), B: triangle }).length, 1, fn);
  assert.throws(() => addon.calculateIFP({ A: comb(25000), B: triangle }), {
    name: 'RangeError', message: 'A, B: the convolution of the two outlines has more than 150000 edges; give the outlines fewer points',
  });
  // A star of 20000 points: a quarter of its edges cross one line, which no
  // turn helps; refused before its own checks. One of 4000 points answers.
  const star = (n) => Array.from({ length: n }, (_, i) => {
    const r = i % 2 ? 180 + (i % 7) * 5 : 400;
    return { x: r * Math.cos((2 * Math.PI * i) / n), y: r * Math.sin((2 * Math.PI * i) / n) };
  });
  const tangled = /^A, B: the outlines are too tangled to merge in time \(their convolution's edges times the most of them across one line pass 100000000\); give the outlines fewer points$/;
  for (const fn of ['calculateNFP', 'calculateNFPC2', 'calculateIFP']) {
    assert.throws(() => addon[fn]({ A: star(20000), B: triangle }), { name: 'RangeError', message: tangled }, fn);
    assert.equal(addon[fn]({ A: star(4000), B: triangle }).length >= 1, true, fn);
  }
});

test('holes that overlap or share an edge are one window; merged holes around material are refused', () => {
  const B = rect(0, 0, 28, 18);
  const window = [rect(5, 5, 35, 25)];
  const frame = (holes) => withChildren(rect(0, 0, 40, 30), holes);
  const fits = (nfp) => nfp.flatMap((p) => p.children);
  const whole = fits(addon.calculateNFP({ A: frame(window), B }));
  assert.equal(whole.length, 1);
  for (const [name, holes] of [
    ['sharing an edge', [rect(5, 5, 20, 25), rect(20, 5, 35, 25)]],
    ['overlapping', [rect(5, 5, 22, 25), rect(18, 5, 35, 25)]],
    ['three, one inside the others', [rect(5, 5, 22, 25), rect(18, 5, 35, 25), rect(10, 10, 30, 20)]],
  ]) {
    const children = fits(addon.calculateNFP({ A: frame(holes), B }));
    assert.equal(children.length, 1, name);
    assert.ok(g.symmetricDifferenceArea(children[0], whole[0]) < 1e-9, name);
    // The window as B's hole: A fits in it the same way.
    const reverse = fits(addon.calculateNFP({ A: B, B: frame(holes) }));
    assert.equal(reverse.length, 1, `${name}, as B's holes`);
  }
  // Apart by a gap of 1: the part fits neither window.
  assert.deepEqual(fits(addon.calculateNFP({ A: frame([rect(5, 5, 20, 25), rect(21, 5, 35, 25)]), B })), []);
  // Four holes framing an island of material: refused, naming the first.
  const ring = [rect(5, 5, 35, 10), rect(5, 20, 35, 25), rect(5, 5, 10, 25), rect(30, 5, 35, 25)];
  assert.throws(() => addon.calculateNFP({ A: frame(ring), B }), {
    name: 'RangeError',
    message: 'A.children[0]: the hole overlaps other holes around part of the polygon; give their outline as one hole',
  });
  // A bin's holes are obstacles: overlapping ones block what either blocks.
  const bin = frame([rect(5, 5, 22, 25), rect(18, 5, 35, 25)]);
  const ifp = addon.calculateIFP({ A: bin, B: rect(0, 0, 4, 4) });
  const blocked = addon.calculateIFP({ A: frame(window), B: rect(0, 0, 4, 4) });
  assert.equal(ifp.length, blocked.length);
  assert.ok(Math.abs(ifp.reduce((s, p) => s + Math.abs(g.area(p)) - p.children.reduce((c, h) => c + Math.abs(g.area(h)), 0), 0)
    - blocked.reduce((s, p) => s + Math.abs(g.area(p)) - p.children.reduce((c, h) => c + Math.abs(g.area(h)), 0), 0)) < 1e-9);
});
