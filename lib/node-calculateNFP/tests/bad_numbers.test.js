'use strict';
// Bad numbers in every search: NaN, infinities and steps too small to move a
// coordinate. Each call must come back (an answer, or a RangeError that names
// the field) instead of looping for ever, so the table runs in a child
// process that is stopped if it hangs.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const rect = (x0, y0, x1, y1) => [{ x: x0, y: y0 }, { x: x1, y: y0 }, { x: x1, y: y1 }, { x: x0, y: y1 }];
const bin = rect(0, 0, 100, 100);
const part = rect(0, 0, 10, 10);
// Covers the whole sheet: no position is free, so every scan runs to its limits.
const wall = [rect(-5, -5, 105, 105)];

const shapes = { part, bin, exclusions: wall, placed: [] };
const pointShapes = { part: { points: part }, binPoints: bin, exclusions: [{ points: wall[0] }], placed: [] };
const row = { scanStep: 1, coarseScanStep: 4, padding: 1, rowY: 0, rowMaxY: 100, startX: 0, rotations: [0, 90] };

// Function, argument without config, config, and the keys to spoil.
const CALLS = [
  ['checkRowCandidates', shapes, row],
  ['checkRowCandidatesForRemnant', shapes, row],
  ['scanNewRowPosition', shapes, row],
  ['findBestRotationAtY', shapes, { scanStep: 1, coarseScanStep: 4, padding: 1, baseY: 0, startX: 0, rotations: [0, 90] }],
  ['findBestPositionXPriority', shapes, { scanStep: 1, coarseScanStep: 4, padding: 1, startX: 0, maxX: 100, startY: 0,
    maxY: 100, rotations: [0, 90] }],
  ['findNextPositionNearPlaced', shapes, { scanStep: 1, coarseScanStep: 4, padding: 1, prevY: 0, prevMaxX: 0,
    placedMinY: 0, placedMaxY: 100, tolerance: 5, binMinX: 0, binMaxX: 100, binMinY: 0, binMaxY: 100, rotations: [0, 90] }],
  ['findPositionXFixedYPriority', shapes, { scanStep: 1, coarseScanStep: 4, padding: 1, startX: 50, scanDirection: 1,
    minX: 0, maxX: 100, minY: 0, maxY: 100, binMinX: 0, binMaxX: 100, binMinY: 0, binMaxY: 100, rotations: [0, 90] }],
  ['optimizeRotationAtPosition', shapes, { currentX: 50, currentY: 50, currentRotation: 0, scanStep: 1, padding: 1,
    scanDirection: -1, startX: 50, minX: 0, maxX: 100, rotations: [0, 90] }],
  ['refineYPositionUpward', pointShapes, { scanStep: 1, coarseScanStep: 4, padding: 1, currentX: 50, currentY: 80,
    minY: 0, rotation: 0 }],
  ['findPositionStaircaseYScan', pointShapes, { scanStep: 1, coarseScanStep: 4, padding: 1, startX: 50, startY: 80,
    minX: 0, maxX: 100, minY: 0, maxY: 100, rotation: 0 }],
];

const STEP_KEYS = ['scanStep', 'coarseScanStep'];
const START_KEYS = ['rowY', 'startX', 'startY', 'baseY', 'prevY', 'prevMaxX', 'currentX', 'currentY'];
const LIMIT_KEYS = ['rowMaxY', 'maxX', 'maxY', 'minX', 'minY', 'placedMinY', 'placedMaxY', 'binMinX', 'binMaxX'];

// [label, function, argument, expected]: 'RangeError' or 'answer'.
function cases() {
  const out = [];
  for (const [fn, base, config] of CALLS) {
    const call = (key, value) => ({ ...base, config: { ...config, [key]: value } });
    for (const key of Object.keys(config)) {
      // Read there for their type only: the search takes the sheet's own box.
      if (fn === 'findPositionXFixedYPriority' && key.startsWith('bin')) continue;
      if (fn === 'findPositionStaircaseYScan' && key === 'maxY') continue;
      if (STEP_KEYS.includes(key)) {
        for (const v of [1e-300, 1e-12, Infinity]) out.push([`${fn} ${key} ${v}`, fn, call(key, v), 'RangeError', `config.${key}`]);
        // Zero, negative and NaN steps keep their meaning: the default step.
        for (const v of [0, -1, NaN]) out.push([`${fn} ${key} ${v}`, fn, call(key, v), 'answer']);
      } else if (key === 'padding' || key === 'tolerance') {
        for (const v of [NaN, Infinity, -Infinity]) out.push([`${fn} ${key} ${v}`, fn, call(key, v), 'RangeError', `config.${key}`]);
        // A negative clearance would let parts overlap.
        if (key === 'padding') {
          out.push([`${fn} padding -1`, fn, call('padding', -1), 'RangeError', 'config.padding: expected 0 or more']);
          if (!['checkRowCandidates', 'checkRowCandidatesForRemnant', 'scanNewRowPosition', 'findBestRotationAtY'].includes(fn)) {
            out.push([`${fn} exclusionPadding -1`, fn, call('exclusionPadding', -1), 'RangeError', 'config.exclusionPadding']);
          }
        }
      } else if (START_KEYS.includes(key)) {
        for (const v of [NaN, Infinity, -Infinity]) out.push([`${fn} ${key} ${v}`, fn, call(key, v), 'RangeError', `config.${key}`]);
        // Far but finite: moved to the edge of the sheet's reach.
        out.push([`${fn} ${key} -1e10`, fn, call(key, -1e10), 'answer']);
      } else if (LIMIT_KEYS.includes(key)) {
        out.push([`${fn} ${key} NaN`, fn, call(key, NaN), 'RangeError', `config.${key}`]);
        // An infinite limit is no limit.
        for (const v of [Infinity, -Infinity, 1e10, -1e10]) out.push([`${fn} ${key} ${v}`, fn, call(key, v), 'answer']);
      }
    }
  }
  const grid = { parts: [{ polygon: part }], bin, exclusions: wall, config: { scanStep: 1, padding: 1, rotations: [0, 90] } };
  for (const v of [1e-300, 1e-12, Infinity, NaN, 0]) {
    out.push([`grid scanStep ${v}`, 'calculateGridPlacement', { ...grid, config: { ...grid.config, scanStep: v } }, 'RangeError', 'config.scanStep']);
  }
  for (const v of [NaN, Infinity, -Infinity, -3]) {
    out.push([`grid padding ${v}`, 'calculateGridPlacement', { ...grid, config: { ...grid.config, padding: v } }, 'RangeError', 'config.padding']);
  }
  const pair = { part1: part, part2: part, bin, rotations1: [0, 90], rotations2: [0, 90], padding: 1, scanStep: 0.5 };
  for (const v of [NaN, Infinity, -Infinity, -1]) out.push([`pair padding ${v}`, 'findBestPairRotation', { ...pair, padding: v }, 'RangeError', 'padding']);
  out.push(['pair padding 1e10', 'findBestPairRotation', { ...pair, padding: 1e10 }, 'answer']);
  for (const v of [1e-300, Infinity]) out.push([`pair scanStep ${v}`, 'findBestPairRotation', { ...pair, scanStep: v }, 'RangeError', 'scanStep']);
  const collision = { poly1: part, poly2: part, poly1X: 0, poly1Y: 0, poly1Rotation: 0, poly2X: 5, poly2Y: 0, poly2Rotation: 90, padding: 1 };
  for (const key of ['padding', 'poly1X', 'poly2Y']) {
    for (const v of [NaN, Infinity]) out.push([`collision ${key} ${v}`, 'checkPolygonCollision', { ...collision, [key]: v }, 'RangeError', key]);
  }
  out.push(['collision padding -3', 'checkPolygonCollision', { ...collision, padding: -3 }, 'RangeError', 'padding: expected 0 or more']);
  const relocate = { rejectedPolygon: part, rejectedX: 50, rejectedY: 50, bin, placedParts: [{ polygon: bin, x: 0, y: 0 }], exclusions: [], gap: 1 };
  for (const key of ['gap', 'rejectedX', 'rejectedY']) {
    for (const v of [NaN, Infinity, -Infinity]) out.push([`relocate ${key} ${v}`, 'relocateRejectedPart', { ...relocate, [key]: v }, 'RangeError', key]);
  }
  out.push(['relocate gap -3', 'relocateRejectedPart', { ...relocate, gap: -3 }, 'RangeError', 'gap: expected 0 or more']);
  const placer = { paths: [{ id: 0, rotation: 0, source: 's', polygon: part }], binPolygon: bin, nfpCache: [], config: { spacing: -3 } };
  out.push(['nfpPlacePaths spacing -3', 'nfpPlacePaths', placer, 'RangeError', 'Invalid spacing: expected 0 or more']);
  for (const v of [NaN, Infinity]) {
    const placed = { ...relocate, placedParts: [{ polygon: bin, x: v, y: 0 }] };
    out.push([`relocate placedParts x ${v}`, 'relocateRejectedPart', placed, 'RangeError', 'placedParts[0].x']);
  }
  return out;
}

// JSON cannot carry NaN and the infinities: they travel as tagged strings.
const encode = (v) => JSON.stringify(v, (_, x) => (typeof x === 'number' && !Number.isFinite(x) ? `#${x}` : x));
const DECODE = "(k, x) => (typeof x === 'string' && x.startsWith('#') ? Number(x.slice(1)) : x)";

test('bad numbers: a RangeError naming the field, or an answer, never a hang', () => {
  const table = cases();
  const script = `
const addon = require(${JSON.stringify(path.join(__dirname, '..'))});
const table = JSON.parse(require('node:fs').readFileSync(0, 'utf8'), ${DECODE});
for (const [label, fn, arg] of table) {
  process.stdout.write('START ' + label + '\\n');
  let outcome;
  try { addon[fn](arg); outcome = { kind: 'answer' }; } catch (e) { outcome = { kind: e.name, message: e.message }; }
  process.stdout.write('DONE ' + JSON.stringify(outcome) + '\\n');
}`;
  const run = spawnSync(process.execPath, ['-e', script], { input: encode(table), encoding: 'utf8', env: process.env,
    timeout: 120000, maxBuffer: 64 << 20 });
  const lines = run.stdout.split('\n').filter((l) => l.startsWith('START ') || l.startsWith('DONE '));
  const done = lines.filter((l) => l.startsWith('DONE ')).map((l) => JSON.parse(l.slice(5)));
  const hung = done.length < table.length ? table[done.length][0] : null;
  assert.equal(hung, null, `no answer from: ${hung}`);
  table.forEach(([label, , , expected, field], i) => {
    const outcome = done[i];
    if (expected === 'answer') {
      assert.equal(outcome.kind, 'answer', `${label}: ${JSON.stringify(outcome)}`);
    } else {
      assert.equal(outcome.kind, 'RangeError', `${label}: ${JSON.stringify(outcome)}`);
      assert.ok(outcome.message.includes(field), `${label}: ${outcome.message}`);
    }
  });
});
