'use strict';
// Grid placement and the placement queries, through the JavaScript face: the
// worked cases of a 100 x 50 bin, the refused settings, and an independent
// overlap check of every position the add-on hands back.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const addon = require('..');
const { checkPlacement, rect, area, intersectionArea } = require('./support/geometry.js');

const bin = rect(0, 0, 100, 50);
const square = (s) => rect(0, 0, s, s);

// The outline a query's candidate stands for: rotated about the origin, then
// its box's minimum corner moved to (x, y).
function placedOutline(points, rotation, x, y) {
  const r = (rotation * Math.PI) / 180;
  const c = Math.cos(r);
  const s = Math.sin(r);
  const turned = points.map((p) => ({ x: c * p.x - s * p.y, y: s * p.x + c * p.y }));
  const minX = Math.min(...turned.map((p) => p.x));
  const minY = Math.min(...turned.map((p) => p.y));
  return turned.map((p) => ({ x: p.x - minX + x, y: p.y - minY + y }));
}

// The candidate lies in the bin and overlaps no obstacle (areas within 1e-6).
function assertClear(outline, obstacles, binOutline = bin) {
  const faults = checkPlacement({ bin: binOutline, holes: obstacles, parts: [outline] });
  assert.deepEqual(faults, []);
}

function rowConfig(extra = {}) {
  return { scanStep: 1, padding: 1, rowY: 0, rowMaxY: 50, startX: 0, rotations: [0], ...extra };
}

// Runs `body` in a child node so the add-on's printf lines can be read.
function withLog(body) {
  const script = `const addon = require(${JSON.stringify(path.join(__dirname, '..'))});\n` +
    `const out = (${body})(addon);\nprocess.stdout.write('\\nRESULT ' + JSON.stringify(out) + '\\n');`;
  const run = spawnSync(process.execPath, ['-e', script], { env: process.env, encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  const at = run.stdout.lastIndexOf('\nRESULT ');
  return { log: run.stdout.slice(0, at), result: JSON.parse(run.stdout.slice(at + 8)) };
}

test('grid placement: ten parts in two rows around an exclusion, with all three phases logged', () => {
  const { log, result } = withLog(`(a) => a.calculateGridPlacement({
    parts: Array.from({ length: 10 }, () => ({ polygon: [{x:0,y:0},{x:20,y:0},{x:20,y:10},{x:0,y:10}] })),
    bin: [{x:0,y:0},{x:125,y:0},{x:125,y:50},{x:0,y:50}],
    exclusions: [[{x:107,y:0},{x:125,y:0},{x:125,y:10},{x:107,y:10}]],
    config: { scanStep: 1, padding: 1, rotations: [0, 90] } })`);
  assert.equal(result.numPlaced, 10);
  assert.equal(result.numSkipped, 0);
  assert.deepEqual(result.placements.map((p) => p.rowNumber), [1, 1, 1, 1, 1, 2, 2, 2, 2, 2]);
  assert.deepEqual(result.placements.map((p) => p.partIndex), [...Array(10).keys()]);
  assert.deepEqual(Object.keys(result.placements[0]), ['partIndex', 'x', 'y', 'rotation', 'placed', 'rowNumber']);
  const placed = result.placements.map((p) => placedOutline(rect(0, 0, 20, 10), p.rotation, 0, 0).map((q) => q))
    .map((_, i) => {
      const p = result.placements[i];
      const r = (p.rotation * Math.PI) / 180;
      return rect(0, 0, 20, 10).map((q) => ({
        x: Math.cos(r) * q.x - Math.sin(r) * q.y + p.x,
        y: Math.sin(r) * q.x + Math.cos(r) * q.y + p.y,
      }));
    });
  assert.deepEqual(checkPlacement({ bin: rect(0, 0, 125, 50), holes: [rect(107, 0, 125, 10)], parts: placed }), []);
  for (const line of [
    '[C++ GridPlacement] Starting: 10 parts, 1 exclusions, step=1.00, padding=1.00',
    '[C++ GridPlacement] Bin bounds: (0.00, 0.00) to (125.00, 50.00)',
    '  Excl[0]: (107.00, 0.00) to (125.00, 10.00), points=4',
    '[C++ GridPlacement] Row tracking initialized: rowY=1.00, rowX=1.00',
    'Part 6 [PRE-CHECK]: Out of sheet (X=106.00 + width=20.00 > binMaxX=125.00) ??NEW ROW',
    'Part 6 [Phase3]: Executing Phase3 on 5 current row parts before new row',
    '[C++ GridPlacement] Phase 1 complete: 10 placed, 0 skipped',
    '[C++ GridPlacement] Phase 2: Rotation Optimization + X+Y Compaction starting',
    '[C++ GridPlacement] Phase 3: Right-Up Diagonal Jump starting',
    '[C++ GridPlacement] Complete: 10 placed, 0 skipped',
  ]) {
    assert.ok(log.split('\n').includes(line), `missing log line: ${line}\n${log}`);
  }
  assert.match(log, /\[C\+\+ GRID\] Part 5 -> Row 2, pos=\(1\.0, 12\.0\), rot=0 \[NEW ROW\]/);
  assert.match(log, /\[C\+\+ GridPlacement\] Phase 2 complete: \d+ passes/);
});

test('grid placement refuses settings that would never advance', () => {
  const base = { parts: [{ polygon: square(5) }], bin, exclusions: [] };
  for (const config of [
    { scanStep: 0, padding: 1, rotations: [0] },
    { scanStep: -1, padding: 1, rotations: [0] },
    { scanStep: NaN, padding: 1, rotations: [0] },
    { scanStep: 1, padding: 1, rotations: [] },
  ]) {
    assert.throws(() => addon.calculateGridPlacement({ ...base, config }), RangeError, JSON.stringify(config));
  }
  assert.throws(() => addon.calculateGridPlacement(), TypeError);
  const empty = withLog(`(a) => a.calculateGridPlacement({ parts: [], bin: [{x:0,y:0},{x:9,y:0},{x:9,y:9}],
    exclusions: [], config: { scanStep: 1, padding: 1, rotations: [0] } })`);
  assert.deepEqual(empty.result, { placements: [], numPlaced: 0, numSkipped: 0 });
  assert.match(empty.log, /Pass 1: Rot=0, X=0, Y=0/);
  assert.match(empty.log, /Phase 2 complete: 1 passes/);
  assert.match(empty.log, /Phase 3 complete: 0 parts jumped/);
});

test('grid placement compaction never pushes a part into a neighbour whose box it already meets', () => {
  // An L-shaped neighbour whose box holds the small part: a box-only left
  // push would slide the part into the L's upright.
  const ell = [{ x: 0, y: 0 }, { x: 10, y: 0 }, { x: 10, y: 40 }, { x: 60, y: 40 }, { x: 60, y: 50 }, { x: 0, y: 50 }];
  const { result } = withLog(`(a) => a.calculateGridPlacement({
    parts: [{ polygon: ${JSON.stringify(ell)} }, { polygon: [{x:0,y:0},{x:8,y:0},{x:8,y:8},{x:0,y:8}] },
            { polygon: [{x:0,y:0},{x:8,y:0},{x:8,y:8},{x:0,y:8}] }],
    bin: [{x:0,y:0},{x:200,y:0},{x:200,y:100},{x:0,y:100}], exclusions: [],
    config: { scanStep: 0.5, padding: 0.5, rotations: [0] } })`);
  const outlines = [ell, square(8), square(8)].map((poly, i) => {
    const p = result.placements[i];
    return poly.map((q) => ({ x: q.x + p.x, y: q.y + p.y }));
  });
  assert.deepEqual(checkPlacement({ bin: rect(0, 0, 200, 100), parts: outlines.filter((_, i) => result.placements[i].placed) }), []);
});

test('row candidates: first fit in the band, the rectangle shortcut, the remnant start', () => {
  const at = (r) => r.candidates.map((c) => [c.x, c.y, c.rotation, c.valid]);
  const q = (config, extra = {}) => ({ part: square(10), bin, exclusions: [], placed: [], config: rowConfig(config), ...extra });
  assert.deepEqual(at(addon.checkRowCandidates(q({ startX: 5, rowY: 3 }))), [[5, 3, 0, true]]);
  assert.deepEqual(addon.checkRowCandidates(q({ rotations: [] })), { candidates: [], numCandidates: 0, numValid: 0 });
  // A box ending exactly on the bin's right edge: the shortcut accepts it,
  // the corner test of a new row does not.
  assert.deepEqual(at(addon.checkRowCandidates(q({ startX: 90 }))), [[90, 0, 0, true]]);
  const newRow = addon.scanNewRowPosition(q({ startX: 90, rowY: 0, rowMaxY: 0 }));
  assert.ok(newRow.candidates.every((c) => c.x + 10 < 100), JSON.stringify(newRow));
  // Rotation 0 fits only right of a blocker; 90 would fit at startX, but the
  // first rotation that fits anywhere wins.
  const tall = rect(0, 0, 10, 4);
  const blocker = rect(0, 0, 40, 50);
  const first = addon.checkRowCandidates({ part: tall, bin, exclusions: [blocker], placed: [], config: rowConfig({ rowMaxY: 4, rotations: [0, 90] }) });
  assert.equal(first.candidates[0].rotation, 0);
  assert.ok(first.candidates[0].x >= 41);
  assertClear(placedOutline(tall, 0, first.candidates[0].x, first.candidates[0].y), [blocker]);
  const remnant = addon.checkRowCandidatesForRemnant({ part: square(10), bin: rect(20, 0, 100, 50), exclusions: [], placed: [],
    config: rowConfig({ startX: 0 }) });
  assert.equal(remnant.candidates[0].x, 20);
});

test('new-row placement: alternating and preferred rotations', () => {
  const part = rect(0, 0, 10, 6);
  const q = (config) => addon.scanNewRowPosition({ part, bin, exclusions: [], placed: [],
    config: rowConfig({ rowY: 0, rowMaxY: 20, startX: 50, rotations: [0, 90], ...config }) });
  assert.equal(q({ prevRotation: 0 }).candidates[0].rotation, 90);
  assert.equal(q({}).candidates[0].rotation, 0);
  assert.equal(q({ rowPartIndex: 3, rowPart1Rotation: 90, rowPart2Rotation: 0 }).candidates[0].rotation, 90);
  assert.equal(q({ rowPartIndex: 4, rowPart1Rotation: 90, rowPart2Rotation: 0 }).candidates[0].rotation, 0);
  assert.equal(q({ rotations: [-90, 0], prevRotation: 0 }).candidates[0].rotation, 0);
  const c = q({ rotations: [0] }).candidates[0];
  assert.deepEqual([c.x, c.y], [1, 0]);
  assert.throws(() => q({ partIndex: 'x' }), TypeError);
});

test('pair and rotation queries', () => {
  const pair = addon.findBestPairRotation({ part1: square(1), part2: square(1), bin: rect(0, 0, 10, 10),
    rotations1: [0], rotations2: [0], padding: 0 });
  assert.deepEqual(pair, { part1Rotation: 0, part2Rotation: 0, totalWidth: 2, part2X: 1, valid: true });
  // The second part is taller than the bin: no pair.
  const tooTall = addon.findBestPairRotation({ part1: square(1), part2: rect(0, 0, 1, 20), bin: rect(0, 0, 10, 10),
    rotations1: [0], rotations2: [0], padding: 0 });
  assert.equal(tooTall.valid, false);
  assert.equal(tooTall.totalWidth, 999999);
  assert.equal(addon.findBestPairRotation({ part1: square(1), part2: square(1), bin, rotations1: [0], rotations2: [], padding: 0 }).valid, false);

  const coll = (x2, padding) => addon.checkPolygonCollision({ poly1: square(10), poly2: square(10), poly1X: 0, poly1Y: 0,
    poly1Rotation: 0, poly2X: x2, poly2Y: 0, poly2Rotation: 90, padding });
  assert.equal(coll(0, 0), true);
  assert.equal(coll(12, 1), false);
  assert.equal(coll(10.5, 1), true);

  const atY = addon.findBestRotationAtY({ part: square(10), bin, exclusions: [], placed: [],
    config: { scanStep: 1, padding: 1, baseY: 5, startX: -20, rotations: [0, 90] } });
  assert.deepEqual(atY, { x: 0, y: 5, rotation: 0, valid: true });
  assert.deepEqual(addon.findBestRotationAtY({ part: square(10), bin, exclusions: [], placed: [],
    config: { scanStep: 1, padding: 1, baseY: 5, startX: 0, rotations: [] } }), { x: 0, y: 5, rotation: 0, valid: false });
});

test('window scans: row priority, column priority and the refused direction', () => {
  const blocker = rect(0, 0, 30, 20);
  const base = { part: rect(0, 0, 10, 5), bin, exclusions: [blocker], placed: [] };
  const x = addon.findBestPositionXPriority({ ...base, config: { scanStep: 0.5, coarseScanStep: 2, padding: 1,
    startX: 0, maxX: 100, startY: 0, maxY: 50, rotations: [0, 90] } });
  assert.equal(x.valid, true);
  assert.equal(x.y, 0);
  assertClear(placedOutline(base.part, x.rotation, x.x, x.y), [blocker]);
  assert.deepEqual(addon.findBestPositionXPriority({ ...base, config: { scanStep: 1, padding: 1, startX: 0, maxX: 100,
    startY: 0, maxY: 50, rotations: [] } }), { x: 0, y: 0, rotation: 0, valid: false });

  const cfg = { scanStep: 0.5, coarseScanStep: 2, padding: 1, startX: 60, scanDirection: 1, minX: 0, maxX: 90,
    minY: 0, maxY: 50, binMinX: 0, binMaxX: 100, binMinY: 0, binMaxY: 50, rotations: [0] };
  const col = addon.findPositionXFixedYPriority({ ...base, config: cfg });
  assert.equal(col.valid, true);
  assertClear(placedOutline(base.part, 0, col.x, col.y), [blocker]);
  const left = addon.findPositionXFixedYPriority({ ...base, config: { ...cfg, scanDirection: -1 } });
  assert.equal(left.valid, true);
  assertClear(placedOutline(base.part, 0, left.x, left.y), [blocker]);
  assert.throws(() => addon.findPositionXFixedYPriority({ ...base, config: { ...cfg, scanDirection: 0 } }), RangeError);
});

test('near-placed search keeps the padding from the previous part', () => {
  const prev = rect(0, 0, 20, 10);
  const r = addon.findNextPositionNearPlaced({ part: square(10), bin, exclusions: [], placed: [prev],
    config: { scanStep: 0.5, padding: 1, prevY: 0, prevMaxX: 20, placedMinY: 0, placedMaxY: 10, tolerance: 5,
      binMinX: 0, binMaxX: 100, binMinY: 123, binMaxY: -7, rotations: [0] } });
  assert.equal(r.valid, true);
  assert.equal(r.y, 0);
  assert.ok(r.x > 20 && r.x <= 21.5, JSON.stringify(r));
  assertClear(placedOutline(square(10), 0, r.x, r.y), [prev]);
});

test('refinement queries', () => {
  const obstacle = rect(0, 0, 100, 10);
  const optimized = addon.optimizeRotationAtPosition({ part: square(10), bin, exclusions: [], placed: [],
    config: { currentX: 5, currentY: 5, currentRotation: 0, scanStep: 1, padding: 1, scanDirection: 1, startX: 0,
      minX: 0, maxX: 100, rotations: [0] } });
  assert.deepEqual(optimized, { x: 5, y: 5, rotation: 0, valid: true });
  assert.throws(() => addon.optimizeRotationAtPosition(3), { name: 'TypeError', message: 'Expected object argument' });

  const refine = addon.refineYPositionUpward({ part: { points: square(10) }, binPoints: bin,
    exclusions: [{ points: obstacle }], placed: [],
    config: { scanStep: 0.5, coarseScanStep: 2, padding: 1, currentX: 20, currentY: 30, minY: 0, rotation: 0 } });
  assert.equal(refine.valid, true);
  assert.ok(refine.y >= 11 && refine.y < 12, JSON.stringify(refine));
  assert.equal(refine.improved, 30 - refine.y);
  assertClear(placedOutline(square(10), 0, refine.x, refine.y), [obstacle]);
  assert.throws(() => addon.refineYPositionUpward(), { name: 'TypeError', message: 'Expected object argument' });

  const stair = addon.findPositionStaircaseYScan({ part: { points: square(10) }, binPoints: bin,
    exclusions: [{ points: obstacle }], placed: [],
    config: { scanStep: 0.5, coarseScanStep: 2, padding: 1, startX: 40, startY: 35, minX: 0, maxX: 80, minY: 0, maxY: 50, rotation: 0 } });
  assert.equal(stair.valid, true);
  assert.equal(stair.improvedY, 35 - stair.y);
  assert.equal(stair.movedX, Math.abs(stair.x - 40));
  assertClear(placedOutline(square(10), 0, stair.x, stair.y), [obstacle]);
});

test('relocation: nearest ring first, and a bounded grid on a huge bin', () => {
  const blocker = rect(0, 0, 10, 10);
  const r = addon.relocateRejectedPart({ rejectedPolygon: square(10), rejectedX: 10, rejectedY: 20, bin,
    placedParts: [{ polygon: blocker, x: -1, y: 20 }], exclusions: [], gap: 2 });
  assert.equal(r.success, true);
  assert.deepEqual([r.dx, r.dy], [1, 0]);
  assert.deepEqual(Object.keys(r), ['success', 'x', 'y', 'dx', 'dy']);

  // Every ring offset lands in a blocker; the grid over a 20000 x 20000 bin
  // at step 0.5 would hold more than a billion offsets.
  const { log, result } = withLog(`(a) => a.relocateRejectedPart({
    rejectedPolygon: [{x:0,y:0},{x:1,y:0},{x:1,y:1},{x:0,y:1}], rejectedX: 10000, rejectedY: 10000,
    bin: [{x:0,y:0},{x:20000,y:0},{x:20000,y:20000},{x:0,y:20000}],
    placedParts: [{ polygon: [{x:-6000,y:-6000},{x:6000,y:-6000},{x:6000,y:6000},{x:-6000,y:6000}], x: 10000, y: 10000 }],
    exclusions: [], gap: 0 })`);
  assert.match(log, /\[C\+\+ Relocate\] grid of \d+ offsets at step 1\.50 exceeds 250000; step widened to/);
  assert.equal(result.success, true);
  const moved = square(1).map((p) => ({ x: p.x + result.x, y: p.y + result.y }));
  assert.equal(intersectionArea(moved, rect(4000, 4000, 16000, 16000)), 0);
  assert.ok(Math.abs(area(moved)) > 0);
});
