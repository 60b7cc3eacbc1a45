'use strict';
// No-fit polygon times against their targets. Run by hand after a build:
//   node lib/node-calculateNFP/bench/nfp_bench.js
// Table 1: pairs of seeded concave outlines (blobs, arm stars, U and L shapes,
// and zigzag stars whose every second vertex is reflex) at 64, 150 and 300
// points each; the slowest pair of each class for calculateNFP (target
// 100 ms up to 150 points, 1 s up to 300) and calculateNFPC2 (target: within
// twice calculateNFP on the same pair); with NFP_BENCH_REFERENCE=1, Clipper's
// own MinkowskiDiff of the same pairs beside them. Table 2: a road of 24 sticker outlines of 65 to
// 175 points, all 576 ordered pairs on 12 worker threads (target 5 s).
// NFP_BENCH_SIZES=64,150 and NFP_BENCH_SKIP=calculateNFPC2:zigzag:150 limit the
// run (an engine that takes minutes a pair); QUORVANE_NFP_ADDON and
// QUORVANE_CLIPPER_REFERENCE override the module paths.
const path = require('node:path');
const { Worker, isMainThread, parentPort, workerData } = require('node:worker_threads');

const support = path.join(__dirname, '..', 'tests', 'support');
const { concaveShapes, blobs, rotated } = require(path.join(support, 'concave_shapes'));
const { random } = require(path.join(support, 'geometry'));

function msOf(fn) {
  const start = process.hrtime.bigint();
  fn();
  return Number(process.hrtime.bigint() - start) / 1e6;
}

// The road's outlines: the host's 24 stickers, 65 to 175 points each, as cut
// lines come from artwork: wavy blobs, and stars, U and L shapes whose points
// wander a little off their straight edges (no two edges collinear).
function roadOutlines() {
  const rnd = random(2026);
  const counts = [65, 96, 128, 150, 175];
  return Array.from({ length: 24 }, (_, i) => {
    const n = counts[i % counts.length];
    const outline = i % 2 ? concaveShapes(2026 + i, 4, [n])[(i >> 1) % 4].polygon : blobs(2026 + i, 1, n)[0];
    const wandering = outline.map((p) => ({ x: p.x + 0.05 * (rnd() - 0.5), y: p.y + 0.05 * (rnd() - 0.5) }));
    return rotated(wandering, (i % 4) * 90);
  });
}

if (!isMainThread) {
  const addon = require(path.join(__dirname, '..'));
  const outlines = roadOutlines();
  parentPort.postMessage('ready');
  parentPort.once('message', () => {
    for (const [i, j] of workerData.pairs) addon.calculateNFP({ A: outlines[i], B: outlines[j] });
    parentPort.postMessage('done');
  });
  return;
}

const addon = require(path.join(__dirname, '..'));
const build = path.join(__dirname, '..', '..', '..', 'build', 'lib', 'node-calculateNFP');
const reference = process.env.NFP_BENCH_REFERENCE
  ? require(process.env.QUORVANE_CLIPPER_REFERENCE || path.join(build, 'clipper_reference.node'))
  : null;

function zigzag(rnd, n, r) {
  const turn = rnd() * Math.PI;
  return Array.from({ length: n }, (_, i) => {
    const a = (i / n) * 2 * Math.PI + turn;
    const q = i % 2 ? r * (0.45 + 0.2 * rnd()) : r;
    return { x: r + q * Math.cos(a), y: r + q * Math.sin(a) };
  });
}

// Eight pairs per class: A and B of the same size, B turned a quarter.
function pairsOf(kind, n) {
  const rnd = random(n * 31 + kind.length);
  if (kind === 'zigzag') return Array.from({ length: 4 }, () => [zigzag(rnd, n, 40), zigzag(rnd, n, 25)]);
  const shapes = concaveShapes(n * 7 + 3, 16, [n]);
  return Array.from({ length: 8 }, (_, k) => [shapes[k].polygon, rotated(shapes[k + 8].polygon, 90 * (k % 4))]);
}

const sizes = (process.env.NFP_BENCH_SIZES ?? '64,150,300').split(',').filter(Boolean).map(Number);
const skip = new Set((process.env.NFP_BENCH_SKIP || '').split(',').filter(Boolean));
const fmt = (v) => (v === undefined ? 'skipped' : v.toFixed(1));

const referenceColumn = reference ? ' Clipper MinkowskiDiff worst ms |' : '';
console.log(`| points | outlines | calculateNFP worst ms | target | calculateNFPC2 worst ms | worst C2 / NFP |${referenceColumn}`);
console.log(`|---|---|---|---|---|---|${reference ? '---|' : ''}`);
for (const n of sizes) {
  for (const kind of ['concave', 'zigzag']) {
    const worst = {};
    let ratio = 0;
    for (const [A, B] of pairsOf(kind, n)) {
      const t = {};
      for (const fn of ['calculateNFP', 'calculateNFPC2']) {
        if (skip.has(`${fn}:${kind}:${n}`)) continue;
        // The best of three; a call over 200 ms is timed once.
        t[fn] = msOf(() => addon[fn]({ A, B }));
        if (t[fn] < 200) t[fn] = Math.min(t[fn], msOf(() => addon[fn]({ A, B })), msOf(() => addon[fn]({ A, B })));
        worst[fn] = Math.max(worst[fn] || 0, t[fn]);
      }
      if (reference) worst.minkowski = Math.max(worst.minkowski || 0, msOf(() => reference.minkowskiDiff({ A, B })));
      // Ratios of pairs under a millisecond are timer noise.
      if (t.calculateNFP !== undefined && t.calculateNFPC2 !== undefined && Math.max(t.calculateNFP, t.calculateNFPC2) >= 1) {
        ratio = Math.max(ratio, t.calculateNFPC2 / t.calculateNFP);
      }
    }
    const target = n <= 150 ? '100' : '1000';
    const label = kind === 'zigzag' ? 'zigzag stars' : 'blobs, stars, U, L';
    console.log(`| ${n} | ${label} | ${fmt(worst.calculateNFP)} | ${target} | ${fmt(worst.calculateNFPC2)} | ` +
      `${ratio ? ratio.toFixed(2) : '-'} |${reference ? ` ${fmt(worst.minkowski)} |` : ''}`);
  }
}

// The road on 12 threads.
const outlines = roadOutlines();
const pairs = outlines.flatMap((_, i) => outlines.map((__, j) => [i, j]));
const threads = 12;
const workers = Array.from({ length: threads }, (_, k) => new Worker(__filename, {
  workerData: { pairs: pairs.filter((__, p) => p % threads === k) },
}));
Promise.all(workers.map((w) => new Promise((resolve) => w.once('message', resolve)))).then(() => {
  const start = process.hrtime.bigint();
  return Promise.all(workers.map((w) => new Promise((resolve) => {
    w.once('message', resolve);
    w.postMessage('go');
  }))).then(() => {
    const wall = Number(process.hrtime.bigint() - start) / 1e6;
    const points = outlines.map((o) => o.length);
    console.log('');
    console.log('| road | outlines | pairs | threads | wall ms | target ms |');
    console.log('|---|---|---|---|---|---|');
    console.log(`| 24 stickers | ${Math.min(...points)}-${Math.max(...points)} points | ${pairs.length} | ${threads} | ${wall.toFixed(0)} | 5000 |`);
    console.log(`peak RSS ${(process.resourceUsage().maxRSS / 1024).toFixed(1)} MiB`);
    return Promise.all(workers.map((w) => w.terminate()));
  });
});
