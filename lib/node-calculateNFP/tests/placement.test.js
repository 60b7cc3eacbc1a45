'use strict';
// The two greedy no-fit-polygon placers through their JavaScript face, judged
// by the independent geometry of support/geometry.js.
const test = require('node:test');
const assert = require('node:assert/strict');
const addon = require('..');
const g = require('./support/geometry');
const { runInChild } = require('./support/run_in_child');
const { mixedParts, nfpCacheFor, SHEET, SHEET_HOLES } = require('./support/nesting_fixtures');

const PLACERS = [
  ['nfpPlacePaths', '[C++ NFP Placement]'],
  ['nfpPlacePathsC2', '[C++ NFP Clipper2]'],
];

function placedPolygons(parts, result) {
  const byId = new Map(parts.map((p) => [p.id, p]));
  return result.placements.map((p) => g.translate(byId.get(p.id).polygon, p.x, p.y));
}

function sheetUse(parts, result, bin) {
  const placed = placedPolygons(parts, result).reduce((s, p) => s + Math.abs(g.area(p)), 0);
  return placed / Math.abs(g.area(bin));
}

function assertResultShape(result, count) {
  assert.deepEqual(Object.keys(result), ['placements', 'numPlaced', 'numUnplaced', 'fitness', 'durationMs']);
  for (const p of result.placements) assert.deepEqual(Object.keys(p), ['x', 'y', 'id', 'rotation']);
  assert.equal(result.numPlaced, result.placements.length);
  assert.equal(result.numPlaced + result.numUnplaced, count);
}

const rectParts = [[60, 40], [50, 30], [40, 40], [70, 20], [30, 50]].map(([w, h], i) => (
  { id: i, rotation: 0, source: `rect${i}`, polygon: g.rect(0, 0, w, h) }));
const smallBin = g.rect(0, 0, 200, 100);

test('five rectangles in a 200 x 100 bin', (t) => {
  const nfpCache = nfpCacheFor(rectParts);
  for (const [fn, tag] of PLACERS) {
    const { result, lines } = runInChild(fn, { paths: rectParts, binPolygon: smallBin, nfpCache, config: { spacing: 0 } });
    assertResultShape(result, 5);
    assert.equal(result.numPlaced, 5);
    assert.deepEqual(result.placements[0], { x: 0, y: 0, id: 0, rotation: 0 });
    assert.deepEqual(g.checkPlacement({ bin: smallBin, parts: placedPolygons(rectParts, result), tol: 1e-3 }), []);
    const xs = placedPolygons(rectParts, result).flat().map((p) => p.x);
    assert.ok(Math.abs(result.fitness - (1 + (Math.max(...xs) - Math.min(...xs)) / 20000)) < 1e-9);
    assert.ok(lines.every((l) => l.startsWith(`${tag} `)), lines.join('\n'));
    assert.equal(lines.find((l) => l.includes('Starting')), `${tag} Starting: 5 paths, spacing=0.0000, timeout=30000ms`);
    assert.match(lines.at(-1), new RegExp(`^${tag.replace(/[[\]+]/g, '\\$&')} Complete: 5 placed, 0 unplaced, fitness=\\d+\\.\\d{4}, time=\\d+\\.\\dms$`));
    if (fn === 'nfpPlacePathsC2') {
      assert.equal(lines[0], `${tag} Bin fill ratio: 1.000, concave=no, effectiveYBias=0.0`);
      assert.equal(lines.filter((l) => / IFP computed in \d+\.\dms \(pts=4\)$/.test(l)).length, 5);
      const partLines = lines.filter((l) => /\| PLACED$/.test(l));
      assert.equal(partLines.length, 4);
      assert.match(partLines[0], /Part 1\/5: total=[\d.]+ms \| union=[\d.]+ms\(computed,from=0,paths=1\) inflate=[\d.]+ms diff=[\d.]+ms \| cands=\d+ combinedVerts=\d+ spacedVerts=\d+ \| PLACED$/);
    } else {
      assert.equal(lines.length, 2);
    }
    t.diagnostic(`${fn}: sheet use ${(100 * sheetUse(rectParts, result, smallBin)).toFixed(1)}%`);
  }
});

test('thirty mixed concave parts on a 1000 x 700 sheet with holes', (t) => {
  const parts = mixedParts(30);
  const nfpCache = nfpCacheFor(parts);
  const binPolygon = SHEET;
  for (const spacing of [0, 4]) {
    for (const [fn] of PLACERS) {
      const result = addon[fn]({ paths: parts, binPolygon, binChildren: SHEET_HOLES, nfpCache, config: { spacing } });
      assertResultShape(result, 30);
      assert.ok(result.numPlaced >= 20, `${fn} placed ${result.numPlaced}`);
      const faults = g.checkPlacement({
        bin: binPolygon, holes: SHEET_HOLES, parts: placedPolygons(parts, result), tol: 0.05, minGap: spacing,
      });
      assert.deepEqual(faults, [], `${fn} spacing ${spacing}`);
      t.diagnostic(`${fn} spacing ${spacing}: ${result.numPlaced}/30 placed, sheet use ` +
        `${(100 * sheetUse(parts, result, binPolygon)).toFixed(1)}%, fitness ${result.fitness.toFixed(4)}, ` +
        `${result.durationMs.toFixed(0)} ms`);
    }
  }
});

test('empty, degenerate and failing inputs', () => {
  const nfpCache = nfpCacheFor(rectParts);
  for (const [fn, tag] of PLACERS) {
    let r = runInChild(fn, { paths: [], binPolygon: smallBin, nfpCache: [], config: { spacing: 0 } });
    assert.deepEqual(r.result, { placements: [], numPlaced: 0, numUnplaced: 0, fitness: 0, durationMs: 0 });
    assert.deepEqual(r.lines, []);
    r = runInChild(fn, { paths: rectParts, binPolygon: smallBin.slice(0, 2), nfpCache, config: { spacing: 0 } });
    assert.deepEqual(r.result, { placements: [], numPlaced: 0, numUnplaced: 5, fitness: 0, durationMs: 0 });

    // Ten parts larger than the bin, no limit given: the tenth failure stops.
    const big = Array.from({ length: 12 }, (_, i) => ({ id: i, rotation: 0, source: 'big', polygon: g.rect(0, 0, 300, 10) }));
    r = runInChild(fn, { paths: big, binPolygon: smallBin, nfpCache: [], config: { spacing: 0, maxConsecutiveFailures: 0, timeoutMs: -1 } });
    assert.equal(r.result.numUnplaced, 12);
    assert.equal(r.result.fitness, 25);
    assert.ok(r.lines.includes(`${tag} Early exit: 10 consecutive failures at part 9`), r.lines.join('\n'));
    assert.ok(r.lines.includes(`${tag} Starting: 12 paths, spacing=0.0000, timeout=30000ms`));

    // Without no-fit polygons the second part cannot be placed.
    r = runInChild(fn, { paths: rectParts, binPolygon: smallBin, nfpCache: [], config: { spacing: 0, maxConsecutiveFailures: 2 } });
    assert.equal(r.result.numPlaced, 1);
    assert.ok(r.lines.includes(`${tag} Early exit: missing NFPs at part 2`), r.lines.join('\n'));
  }
});

test('the time limit is looked at every fifth part', () => {
  const parts = mixedParts(12);
  const nfpCache = nfpCacheFor(parts);
  // Five inner fits in a sheet whose top edge is finely wavy (1000 points)
  // take well over a millisecond.
  const top = Array.from({ length: 1000 }, (_, i) => ({ x: 1000 - i, y: 700 + 2 * Math.sin(i / 7) }));
  const wavySheet = [{ x: 0, y: 0 }, { x: 1000, y: 0 }, ...top];
  for (const [fn, tag] of PLACERS) {
    const { result, lines } = runInChild(fn, { paths: parts, binPolygon: wavySheet, nfpCache, config: { spacing: 0, timeoutMs: 1 } });
    assert.equal(result.numPlaced, 5);
    assert.equal(result.numUnplaced, 7);
    assert.ok(lines.some((l) => new RegExp(`^${tag.replace(/[[\]+]/g, '\\$&')} Timeout after \\d+\\.\\dms at part 5/12, placed=5$`).test(l)), lines.join('\n'));
    assert.match(lines.at(-1), / Complete: 5 placed, 7 unplaced, /);
  }
});

test('bad arguments', () => {
  const args = { paths: rectParts, binPolygon: smallBin, nfpCache: [], config: { spacing: 0 } };
  assert.throws(() => addon.nfpPlacePaths({ ...args, paths: undefined }), { name: 'Error', message: 'paths: an array of parts was expected' });
  assert.throws(() => addon.nfpPlacePaths({ ...args, config: {} }), TypeError);
  assert.throws(() => addon.nfpPlacePaths({ ...args, binChildren: 5 }), { message: 'binChildren: an array of point lists was expected' });
  assert.throws(() => addon.nfpPlacePaths({ ...args, config: { spacing: NaN } }), RangeError);
  assert.throws(() => addon.nfpPlacePaths({ ...args, paths: [{ ...rectParts[0], source: 7 }] }), TypeError);
  assert.throws(() => addon.nfpPlacePathsC2({ ...args, paths: undefined }),
    (e) => e.constructor === Error && e.message === 'C++ NFP Clipper2 error: paths: an array of parts was expected');
  assert.throws(() => addon.nfpPlacePathsC2({ ...args, config: {} }),
    (e) => e.constructor === Error && e.message === 'C++ NFP Clipper2 error: config.spacing: a number was expected');
  assert.throws(() => addon.nfpPlacePathsC2(), (e) => e.constructor === Error && e.message.startsWith('C++ NFP Clipper2 error: '));
});

test('nfpPlacePathsC2: inner fits from the host, aspect score and a concave bin', () => {
  const part = { id: 0, rotation: 0, source: 'sq', polygon: g.rect(0, 0, 10, 10) };
  // A host inner fit confining the part to the right half; its child of the
  // same winding is turned into a hole, its two-point child dropped.
  const ifp = [g.withChildren(g.rect(50, 0, 90, 40), [g.rect(50, 0, 70, 20), [{ x: 1, y: 1 }, { x: 2, y: 2 }]])];
  const ifpCache = [{ source: 'sq', rotation: 0, ifp: [g.rect(0, 0, 1, 1)] }, { source: 'sq', rotation: 0, ifp }];
  const r = addon.nfpPlacePathsC2({ paths: [part], binPolygon: smallBin, nfpCache: [], ifpCache, config: { spacing: 0 } });
  assert.equal(r.numPlaced, 1);
  assert.deepEqual([r.placements[0].x, r.placements[0].y], [50, 0]);
  const second = { ...part, id: 1 };
  const nfpCache = nfpCacheFor([part, second]);
  const two = addon.nfpPlacePathsC2({ paths: [part, second], binPolygon: smallBin, nfpCache, ifpCache, config: { spacing: 0 } });
  assert.equal(two.numPlaced, 2);
  const p = two.placements[1];
  assert.ok(!(p.x < 70 && p.y < 20 && p.x > 40), `second part in the host's hole at ${p.x},${p.y}`);

  const logged = runInChild('nfpPlacePathsC2', { paths: [part], binPolygon: smallBin, nfpCache: [], ifpCache: [ifpCache[0], ifpCache[0]], config: { spacing: 0 } });
  assert.ok(logged.lines.includes('[C++ NFP Clipper2] Pre-loaded 1 IFPs from cache'));

  const lBin = [{ x: 0, y: 0 }, { x: 100, y: 0 }, { x: 100, y: 50 }, { x: 50, y: 50 }, { x: 50, y: 100 }, { x: 0, y: 100 }];
  const concave = runInChild('nfpPlacePathsC2', { paths: [part], binPolygon: lBin, nfpCache: [], config: { spacing: 0, useBinAspectScore: true } });
  assert.equal(concave.lines[0], '[C++ NFP Clipper2] Bin fill ratio: 0.750, concave=yes, effectiveYBias=200.0');
});

test('both placers refuse work past the limits before they start, naming it', () => {
  const circle = (n, r) => Array.from({ length: n }, (_, i) => ({ x: r + r * Math.cos((2 * Math.PI * i) / n), y: r + r * Math.sin((2 * Math.PI * i) / n) }));
  const part = g.rect(0, 0, 10, 5);
  const nfp = addon.calculateNFP({ A: part, B: part });
  const cacheFor = (paths) => paths.flatMap((a) => paths.map((b) => ({ A: a.id, B: b.id, Arotation: a.rotation, Brotation: b.rotation, nfp })));
  const one = [{ id: 0, rotation: 0, source: 's', polygon: part }];
  // 300 shapes of 1000 points against a 100-point bin: 30000000 edge pairs.
  const many = Array.from({ length: 300 }, (_, i) => ({ id: i, rotation: 0, source: `s${i}`, polygon: circle(1000, 5) }));
  for (const [fn, prefix, name] of [['nfpPlacePaths', '', 'RangeError'], ['nfpPlacePathsC2', 'C++ NFP Clipper2 error: ', 'Error']]) {
    const { error } = runInChild(fn, { paths: one, binPolygon: circle(100001, 500), nfpCache: cacheFor(one), config: { spacing: 0 } });
    assert.deepEqual(error, { name, message: `${prefix}binPolygon: 100001 points (its holes included), more than the 100000 taken` });
    const pairs = runInChild(fn, { paths: many, binPolygon: circle(100, 500), nfpCache: [], config: { spacing: 0 } });
    assert.deepEqual(pairs.error, { name, message: `${prefix}binPolygon, paths: the inner fits of 300 shapes make 30000000 edge pairs with the bin, more than the 25000000 taken` });
    // One shape of that size is within the limits.
    const fine = runInChild(fn, { paths: many.slice(0, 1), binPolygon: circle(100, 500), nfpCache: [], config: { spacing: 0 } });
    assert.equal(fine.result.numPlaced, 1);
  }
});

test('no-fit arrays that begin alike are still read apart; one array shared by many entries is read once', () => {
  const R = g.rect(0, 0, 4, 3);
  const P = g.rect(0, 0, 10, 5);
  const ring = (pts) => pts.map(([x, y]) => ({ x, y }));
  // Same length, same first point: a narrow region for two parts not on the
  // sheet, and the real one of P around R.
  const narrow = [ring([[4, 3], [2, 3], [2, -5], [4, -5]])];
  const real = [ring([[4, 3], [-10, 3], [-10, -5], [4, -5]])];
  const paths = [{ id: 0, rotation: 0, source: 'r', polygon: R }, { id: 1, rotation: 0, source: 'p', polygon: P }];
  const bin = g.rect(0, 0, 20, 5);
  // The real array once more, by other entries, before and after.
  const nfpCache = [
    { A: 7, B: 8, Arotation: 0, Brotation: 0, nfp: narrow },
    { A: 9, B: 8, Arotation: 0, Brotation: 0, nfp: real },
    { A: 0, B: 1, Arotation: 0, Brotation: 0, nfp: real },
    { A: 8, B: 9, Arotation: 0, Brotation: 0, nfp: real },
  ];
  for (const [fn] of PLACERS) {
    const { result } = runInChild(fn, { paths, binPolygon: bin, nfpCache, config: { spacing: 0 } });
    assert.equal(result.numPlaced, 2, fn);
    const [first, second] = result.placements;
    assert.ok(Math.hypot(first.x, first.y) < 1e-5 && Math.hypot(second.x - 4, second.y) < 1e-5, `${fn}: ${JSON.stringify(result.placements)}`);
    assert.deepEqual(g.checkPlacement({ bin, parts: placedPolygons(paths, result), tol: 1e-4 }), [], fn);
  }
});
