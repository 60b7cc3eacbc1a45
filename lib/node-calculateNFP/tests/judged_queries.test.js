'use strict';
// Seeded concave parts turned by all four right angles, judged by the
// independent polygon checks of support/geometry.js (ear clipping and convex
// clipping, no add-on code): no overlap the collision test misses, and no
// position of grid placement or of a query that leaves an irregular or
// slotted sheet or lands on a placed part.
const test = require('node:test');
const assert = require('node:assert/strict');

const addon = require('..');
const { area, box, checkPlacement, intersectionArea, random, rect, translate } = require('./support/geometry');
const { concaveShapes, rotated, blobSheet, slottedSheet } = require('./support/concave_shapes');
const { runInChild } = require('./support/run_in_child');

const ROTATIONS = [0, 90, 180, 270];
// Areas of double arithmetic: far below any real overlap (the faults seen
// were 0.17 to 1,200 square units).
const TOL = 1e-3;

// The outline a query's answer stands for: turned, then its box's minimum
// corner moved to (x, y).
function placedOutline(points, rotation, x, y) {
  const turned = rotated(points, rotation);
  const b = box(turned);
  return translate(turned, x - b.minX, y - b.minY);
}

test('collision test: every overlapping pair of turned concave parts is reported', () => {
  const shapes = concaveShapes(11, 24);
  const rnd = random(12);
  let overlapping = 0;
  for (let k = 0; k < 5000; k++) {
    const a = shapes[Math.floor(rnd() * shapes.length)].polygon;
    const b = shapes[Math.floor(rnd() * shapes.length)].polygon;
    const ra = ROTATIONS[Math.floor(rnd() * 4)];
    const rb = ROTATIONS[Math.floor(rnd() * 4)];
    const ax = rnd() * 10;
    const ay = rnd() * 10;
    const bx = ax + (rnd() - 0.3) * 60;
    const by = ay + (rnd() - 0.3) * 60;
    const padding = [0, 0.0005, 0.001][k % 3];
    const hit = addon.checkPolygonCollision({ poly1: a, poly2: b, poly1X: ax, poly1Y: ay, poly1Rotation: ra,
      poly2X: bx, poly2Y: by, poly2Rotation: rb, padding });
    const overlap = intersectionArea(placedOutline(a, ra, ax, ay), placedOutline(b, rb, bx, by));
    if (overlap > TOL) {
      overlapping++;
      assert.equal(hit, true, `case ${k}: overlap ${overlap} not reported`);
    }
  }
  assert.ok(overlapping > 2000, `only ${overlapping} overlapping cases`);
});

// Three placed parts on the sheet, then every query asked from seeded starts.
function querySetting(sheet, seed) {
  const shapes = concaveShapes(seed, 8, [64, 96]);
  const placed = [];
  const b = box(sheet);
  const rnd = random(seed + 1);
  for (const s of shapes) {
    if (placed.length === 3) break;
    const r = ROTATIONS[Math.floor(rnd() * 4)];
    const x = b.minX + rnd() * (b.maxX - b.minX - 60);
    const y = b.minY + rnd() * (b.maxY - b.minY - 60);
    const outline = placedOutline(s.polygon, r, x, y);
    if (checkPlacement({ bin: sheet, parts: [...placed, outline], tol: TOL }).length === 0) placed.push(outline);
  }
  return { shapes: shapes.slice(3), placed, b };
}

function judge(sheet, placed, part, c, what) {
  if (!c || !c.valid) return 0;
  const outline = placedOutline(part, c.rotation, c.x, c.y);
  const faults = checkPlacement({ bin: sheet, parts: [...placed, outline], tol: TOL })
    .filter((f) => f.includes(`${placed.length}`));
  assert.deepEqual(faults, [], `${what}: ${JSON.stringify(c)}`);
  return 1;
}

for (const [name, sheet] of [['wavy sheet', blobSheet(5, 150)], ['slotted sheet', slottedSheet()]]) {
  test(`queries on the ${name}: every valid answer lies inside and clear of the placed parts`, () => {
    const { shapes, placed, b } = querySetting(sheet, name.length);
    const rnd = random(31);
    let judged = 0;
    for (const { polygon: part } of shapes) {
      for (const rotation of ROTATIONS) {
        const startX = b.minX + rnd() * (b.maxX - b.minX) * 0.6;
        const startY = b.minY + rnd() * (b.maxY - b.minY) * 0.6;
        const base = { part, bin: sheet, exclusions: [], placed };
        const row = { scanStep: 2, coarseScanStep: 6, padding: 0.5, rowY: startY, rowMaxY: b.maxY, startX, rotations: [rotation] };
        for (const fn of ['checkRowCandidates', 'checkRowCandidatesForRemnant', 'scanNewRowPosition']) {
          for (const c of addon[fn]({ ...base, config: row }).candidates) judged += judge(sheet, placed, part, c, fn);
        }
        judged += judge(sheet, placed, part, addon.findBestRotationAtY({ ...base,
          config: { scanStep: 2, padding: 0.5, baseY: startY, startX, rotations: [rotation] } }), 'findBestRotationAtY');
        judged += judge(sheet, placed, part, addon.findBestPositionXPriority({ ...base,
          config: { scanStep: 2, coarseScanStep: 6, padding: 0.5, startX, maxX: b.maxX, startY, maxY: b.maxY, rotations: [rotation] } }),
        'findBestPositionXPriority');
        judged += judge(sheet, placed, part, addon.findPositionXFixedYPriority({ ...base,
          config: { scanStep: 2, coarseScanStep: 6, padding: 0.5, startX, scanDirection: 1, minX: b.minX, maxX: b.maxX,
            minY: b.minY, maxY: b.maxY, binMinX: b.minX, binMaxX: b.maxX, binMinY: b.minY, binMaxY: b.maxY, rotations: [rotation] } }),
        'findPositionXFixedYPriority');
        judged += judge(sheet, placed, part, addon.findNextPositionNearPlaced({ ...base,
          config: { scanStep: 2, padding: 0.5, prevY: startY, prevMaxX: startX, placedMinY: b.minY, placedMaxY: b.maxY,
            tolerance: 20, binMinX: b.minX, binMaxX: b.maxX, binMinY: b.minY, binMaxY: b.maxY, rotations: [rotation] } }),
        'findNextPositionNearPlaced');
        // The current position comes back unchanged (and valid) when no
        // other rotation does better: only a moved answer is the query's own.
        const turned = addon.optimizeRotationAtPosition({ ...base,
          config: { currentX: startX, currentY: startY, currentRotation: rotation, scanStep: 2, padding: 0.5, scanDirection: 1,
            startX, minX: b.minX, maxX: b.maxX, rotations: ROTATIONS } });
        if (turned.rotation !== rotation || turned.x !== startX) judged += judge(sheet, placed, part, turned, 'optimizeRotationAtPosition');
        const moved = addon.relocateRejectedPart({ rejectedPolygon: part, rejectedX: startX, rejectedY: startY, bin: sheet,
          placedParts: placed.map((polygon) => ({ polygon, x: 0, y: 0 })), exclusions: [], gap: 0.5 });
        if (moved.success) {
          const faults = checkPlacement({ bin: sheet, parts: [...placed, translate(part, moved.x, moved.y)], tol: TOL })
            .filter((f) => f.includes(`${placed.length}`));
          assert.deepEqual(faults, [], `relocateRejectedPart: ${JSON.stringify(moved)}`);
          judged++;
        }
        const points = { part: { points: part }, binPoints: sheet, exclusions: [], placed: placed.map((p) => ({ points: p })) };
        const refined = addon.refineYPositionUpward({ ...points,
          config: { scanStep: 1, coarseScanStep: 4, padding: 0.5, currentX: startX, currentY: b.maxY - 60, minY: b.minY, rotation } });
        judged += judge(sheet, placed, part, refined, 'refineYPositionUpward');
        const stair = addon.findPositionStaircaseYScan({ ...points,
          config: { scanStep: 1, coarseScanStep: 4, padding: 0.5, startX, startY: b.maxY - 60, minX: b.minX, maxX: b.maxX,
            minY: b.minY, maxY: b.maxY, rotation } });
        judged += judge(sheet, placed, part, stair, 'findPositionStaircaseYScan');
      }
      const pair = addon.findBestPairRotation({ part1: part, part2: shapes[0].polygon, bin: sheet,
        rotations1: ROTATIONS, rotations2: ROTATIONS, padding: 0.001, scanStep: 0.5 });
      if (pair.valid) {
        // Both parts of the pair stand on the box's bottom-left line.
        const first = placedOutline(part, pair.part1Rotation, b.minX, b.minY);
        const second = placedOutline(shapes[0].polygon, pair.part2Rotation, pair.part2X, b.minY);
        assert.ok(intersectionArea(first, second) <= TOL, `pair overlaps: ${JSON.stringify(pair)}`);
      }
    }
    assert.ok(judged > 20, `only ${judged} answers judged`);
  });
}

// Sheet, part seed and count, outline sizes, padding.
for (const [name, sheet, seed, count, sizes, padding] of [
  ['wavy sheet', blobSheet(9, 260), 21, 40, [64], 2],
  ['wavy sheet with a row pushed left', blobSheet(3, 220), 39, 60, [64, 96], 0.5],
  ['slotted sheet', slottedSheet(600, 420), 21, 40, [64], 2],
  ['1000 x 700 sheet', rect(0, 0, 1000, 700), 21, 200, [64], 2]]) {
  test(`grid placement on the ${name}: every part inside, apart by the padding`, () => {
    const shapes = concaveShapes(seed, count, sizes);
    const { result, error } = runInChild('calculateGridPlacement', { parts: shapes.map((s) => ({ polygon: s.polygon })),
      bin: sheet, exclusions: [], config: { scanStep: 2, padding, rotations: ROTATIONS } });
    assert.equal(error, undefined);
    const outlines = [];
    result.placements.forEach((p, i) => {
      if (!p.placed) return;
      const turned = rotated(shapes[i].polygon, p.rotation);
      outlines.push(translate(turned, p.x, p.y));
    });
    assert.ok(outlines.length >= 10, `${outlines.length} placed`);
    assert.deepEqual(checkPlacement({ bin: sheet, parts: outlines, tol: TOL, minGap: padding }), []);
  });
}

test('grid placement counts parts without area as skipped', () => {
  const sheet = slottedSheet();
  const good = concaveShapes(3, 1, [64])[0].polygon;
  const { result } = runInChild('calculateGridPlacement', {
    parts: [{ polygon: [] }, { polygon: [{ x: 0, y: 0 }, { x: 5, y: 5 }, { x: 10, y: 10 }] }, { polygon: good }],
    bin: sheet, exclusions: [], config: { scanStep: 2, padding: 1, rotations: [0] } });
  assert.deepEqual(result.placements.map((p) => p.placed), [false, false, true]);
  assert.equal(result.numPlaced, 1);
  assert.equal(result.numSkipped, 2);
  assert.ok(area(good) !== 0);
});

// Grid placement's answer: the part turned about the origin, then moved.
const gridOutline = (polygon, p) => translate(rotated(polygon, p.rotation), p.x, p.y);

test('grid placement: parts that only touch do not collide, at padding 0 and at small paddings', () => {
  // [parts, bin, rotations, padding]: the 4 x 2 rectangles fill their rows edge to edge.
  for (const [count, bin, rotations, padding] of [
    [12, rect(0, 0, 20, 10), [0], 0], [12, rect(0, 0, 20, 10), [0], 0.01], [12, rect(0, 0, 20, 10), [0], 1e-6],
    [25, rect(0, 0, 20, 10), [0], 0], [60, rect(0, 0, 40, 25), ROTATIONS, 0]]) {
    const part = rect(0, 0, 4, 2);
    const { result, error } = runInChild('calculateGridPlacement', { parts: Array.from({ length: count }, () => ({ polygon: part })),
      bin, exclusions: [], config: { scanStep: 0.5, padding, rotations } });
    assert.equal(error, undefined);
    assert.equal(result.numPlaced, count, `${count} parts at padding ${padding}`);
    const outlines = result.placements.map((p) => gridOutline(part, p));
    assert.deepEqual(checkPlacement({ bin, parts: outlines, tol: 1e-9, minGap: padding > 0 ? padding - 1e-9 : 0 }), []);
  }
});

test('grid placement answers the translation after turning about the origin', () => {
  const { result } = runInChild('calculateGridPlacement', { parts: [{ polygon: rect(10, 10, 14, 12) }], bin: rect(0, 0, 20, 10),
    exclusions: [], config: { scanStep: 0.5, padding: 0.5, rotations: [90] } });
  const p = result.placements[0];
  assert.deepEqual([p.x, p.y, p.rotation], [12.5, -9.5, 90]);
  assert.deepEqual(box(gridOutline(rect(10, 10, 14, 12), p)), { minX: 0.5, minY: 0.5, maxX: 2.5, maxY: 4.5 });
});

test('grid placement refuses a bin that crosses itself and skips such a part', () => {
  const crossed = [{ x: 0, y: 0 }, { x: 30, y: 20 }, { x: 30, y: 0 }, { x: 0, y: 12 }];
  const square = rect(0, 0, 2, 2);
  const refused = runInChild('calculateGridPlacement', { parts: [{ polygon: square }], bin: crossed, exclusions: [],
    config: { scanStep: 1, padding: 0, rotations: [0] } });
  assert.deepEqual(refused.error, { name: 'RangeError', message: 'bin: the outline crosses or touches itself' });
  const flat = runInChild('calculateGridPlacement', { parts: [{ polygon: square }], bin: [{ x: 0, y: 0 }, { x: 5, y: 0 }, { x: 9, y: 0 }],
    exclusions: [], config: { scanStep: 1, padding: 0, rotations: [0] } });
  assert.deepEqual(flat.error, { name: 'RangeError', message: 'bin: the outline has no area' });
  const { result, lines } = runInChild('calculateGridPlacement', { parts: [{ polygon: crossed }, { polygon: square }], bin: rect(0, 0, 40, 40),
    exclusions: [], config: { scanStep: 1, padding: 0, rotations: [0] } });
  assert.deepEqual(result.placements.map((p) => p.placed), [false, true]);
  assert.ok(lines.includes('[C++ GridPlacement] Part 0 SKIPPED - the outline crosses or touches itself'), lines.join('\n'));
});

test('a negative padding or gap is refused, never answered with stacked parts', () => {
  const part = rect(0, 0, 4, 2);
  const cases = [
    ['calculateGridPlacement', { parts: [{ polygon: part }, { polygon: part }], bin: rect(0, 0, 20, 10), exclusions: [],
      config: { scanStep: 0.5, padding: -3, rotations: [0] } }, 'config.padding'],
    ['checkPolygonCollision', { poly1: part, poly1X: 0, poly1Y: 0, poly1Rotation: 0, poly2: part, poly2X: 1, poly2Y: 0,
      poly2Rotation: 0, padding: -3 }, 'padding'],
    ['relocateRejectedPart', { rejectedPolygon: part, rejectedX: 1, rejectedY: 0, bin: rect(0, 0, 20, 10),
      placedParts: [{ polygon: part, x: 0, y: 0 }], exclusions: [], gap: -3 }, 'gap'],
  ];
  for (const [fn, args, field] of cases) {
    assert.throws(() => addon[fn](args), { name: 'RangeError', message: `${field}: expected 0 or more (a negative clearance lets parts overlap)` }, fn);
  }
});
