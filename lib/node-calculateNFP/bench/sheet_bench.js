'use strict';
// A full sheet the way the host guide's nesting script fills it: 300 copies
// of 20 sticker outlines (rounded rectangles, ovals, blobs, stars, hearts; 24
// to 120 points each, about 3 units across) on the guide's 82.2 x 53.9 bin
// with its four mark corners cut out, spacing 0.5669, one no-fit polygon per
// ordered pair of parts (shared per pair of shapes) in `nfpCache`. Tables,
// per placer and part count, the parts placed, the host's no-fit time, the
// placer call's time and the peak memory of the process. The aim: 300 parts
// in under 5 s and 300 MB. Run by hand after a build:
//   node lib/node-calculateNFP/bench/sheet_bench.js
// Each run is a child process (the placers log a line per part on stdout).
//
// Placer call, before (every nfpCache array read anew, the greedy placer on
// Boost.Polygon sets) and after (each array read once and shared, one handle
// scope per entry, the greedy placer's sets on Clipper), on a 4-core machine:
//   nfpPlacePaths   240 parts: 15339 ms, 702 MiB  ->  918 ms, 83 MiB
//   nfpPlacePaths   300 parts: 20786 ms, 1056 MiB -> 848 ms, 89 MiB (290 -> 299 placed)
//   nfpPlacePathsC2 240 parts:  9205 ms, 701 MiB  ->  797 ms, 83 MiB
//   nfpPlacePathsC2 300 parts: 29827 ms, 1071 MiB -> 861 ms, 90 MiB (291 -> 285 placed)
const { spawnSync } = require('node:child_process');

const COUNTS = (process.env.SHEET_BENCH_COUNTS ?? '240,300').split(',').map(Number);
const PLACERS = (process.env.SHEET_BENCH_PLACERS ?? 'nfpPlacePaths,nfpPlacePathsC2').split(',');

const W = 82.2047;
const H = 53.8583;
// SHEET_BENCH_SPACING=0 times the placers without spacing, where positions on
// the inner fit's outline are tested against each placed part's no-fit rings.
const SPACING = Number(process.env.SHEET_BENCH_SPACING ?? 0.5669);
const CORNER = 1.8425;

function stickerOutlines() {
  const { random } = require('../tests/support/geometry');
  const rnd = random(300);
  const shapes = [];
  const ring = (n, radius) => Array.from({ length: n }, (_, i) => {
    const a = (i / n) * 2 * Math.PI;
    const r = radius(a, i);
    return { x: r * Math.cos(a), y: r * Math.sin(a) };
  });
  for (let k = 0; k < 20; k++) {
    const size = 1.2 + rnd() * 0.8;
    const kind = k % 5;
    let pts;
    if (kind === 0) { // rounded rectangle
      const w = size * (1 + rnd() * 0.6);
      const h = size;
      const rr = 0.3 * size;
      pts = [];
      for (const [cx, cy, a0] of [[w - rr, h - rr, 0], [-w + rr, h - rr, 90], [-w + rr, -h + rr, 180], [w - rr, -h + rr, 270]]) {
        for (let s = 0; s <= 6; s++) {
          const a = ((a0 + s * 15) * Math.PI) / 180;
          pts.push({ x: cx + rr * Math.cos(a), y: cy + rr * Math.sin(a) });
        }
      }
    } else if (kind === 1) { // oval
      const e = 0.6 + rnd() * 0.4;
      pts = ring(48, (a) => size / Math.sqrt(Math.cos(a) ** 2 + (Math.sin(a) / e) ** 2));
    } else if (kind === 2) { // blob
      const ph = [rnd(), rnd(), rnd()].map((v) => v * 2 * Math.PI);
      pts = ring(96, (a) => size * (1 + 0.18 * Math.sin(2 * a + ph[0]) + 0.1 * Math.sin(3 * a + ph[1]) + 0.06 * Math.sin(5 * a + ph[2])));
    } else if (kind === 3) { // star with rounded arms
      const arms = 5 + (k % 3);
      pts = ring(120, (a) => size * (0.72 + 0.28 * Math.cos(arms * a)));
    } else { // heart
      pts = ring(64, (a) => size * 0.62 * (1.2 - Math.sin(a) + 0.55 * Math.abs(Math.cos(a)) ** 0.5));
    }
    const minX = Math.min(...pts.map((p) => p.x));
    const minY = Math.min(...pts.map((p) => p.y));
    shapes.push(pts.map((p) => ({ x: p.x - minX, y: p.y - minY })));
  }
  return shapes;
}

if (process.argv[2] === 'worker') {
  const addon = require('..');
  const [fn, count] = [process.argv[3], Number(process.argv[4])];
  const shapes = stickerOutlines();
  const parts = Array.from({ length: count }, (_, i) => ({ id: i, rotation: 0, source: `job${i % 20}`, polygon: shapes[i % 20] }));
  const c = CORNER;
  const binPolygon = [
    { x: c, y: 0 }, { x: W - c, y: 0 }, { x: W - c, y: c }, { x: W, y: c },
    { x: W, y: H - c }, { x: W - c, y: H - c }, { x: W - c, y: H }, { x: c, y: H },
    { x: c, y: H - c }, { x: 0, y: H - c }, { x: 0, y: c }, { x: c, y: c },
  ];
  let start = process.hrtime.bigint();
  const byShapes = new Map();
  const nfpCache = [];
  for (const A of parts) {
    for (const B of parts) {
      const key = `${A.source}@${A.rotation}|${B.source}@${B.rotation}`;
      if (!byShapes.has(key)) byShapes.set(key, addon.calculateNFP({ A: A.polygon, B: B.polygon }));
      nfpCache.push({ A: A.id, B: B.id, Arotation: A.rotation, Brotation: B.rotation, nfp: byShapes.get(key) });
    }
  }
  const nfpMs = Number(process.hrtime.bigint() - start) / 1e6;
  start = process.hrtime.bigint();
  const r = addon[fn]({ paths: parts, binPolygon, nfpCache, config: { spacing: SPACING, timeoutMs: 60000 } });
  const placeMs = Number(process.hrtime.bigint() - start) / 1e6;
  process.stdout.write(`RESULT ${JSON.stringify({ placed: r.numPlaced, nfpMs, placeMs, rssMiB: process.resourceUsage().maxRSS / 1024 })}\n`);
  process.exit(0);
}

function run(fn, count) {
  const child = spawnSync(process.execPath, [__filename, 'worker', fn, String(count)],
    { encoding: 'utf8', maxBuffer: 256 << 20 });
  const last = child.stdout.trim().split('\n').pop();
  if (!last || !last.startsWith('RESULT ')) throw new Error(`${fn} ${count}: ${child.stderr}`);
  return JSON.parse(last.slice(7));
}

console.log('| placer | parts | placed | no-fit polygons ms | placer ms | peak RSS MiB |');
console.log('|---|---|---|---|---|---|');
for (const fn of PLACERS) {
  for (const count of COUNTS) {
    const r = run(fn, count);
    console.log(`| ${fn} | ${count} | ${r.placed} | ${r.nfpMs.toFixed(0)} | ${r.placeMs.toFixed(0)} | ${r.rssMiB.toFixed(0)} |`);
  }
}
