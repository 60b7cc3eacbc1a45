'use strict';
// No-fit pairs per second of both engines, with Clipper's own Minkowski
// difference of the same pairs beside them, and the peak memory.
// Run by hand after a build:  node lib/node-calculateNFP/bench/nfp_bench.js
// (QUORVANE_NFP_ADDON and QUORVANE_CLIPPER_REFERENCE override the module paths).
const path = require('node:path');
const addon = require('..');

const build = path.join(__dirname, '..', '..', '..', 'build', 'lib', 'node-calculateNFP');
const reference = require(process.env.QUORVANE_CLIPPER_REFERENCE || path.join(build, 'clipper_reference.node'));

function convex(n, r, cx = 0, cy = 0) {
  return Array.from({ length: n }, (_, i) => {
    const a = (i / n) * 2 * Math.PI;
    return { x: cx + r * Math.cos(a), y: cy + r * 0.7 * Math.sin(a) };
  });
}

function star(n, r, cx = 0, cy = 0) {
  return Array.from({ length: n }, (_, i) => {
    const a = (i / n) * 2 * Math.PI;
    const rr = i % 2 ? r * 0.55 : r;
    return { x: cx + rr * Math.cos(a), y: cy + rr * Math.sin(a) };
  });
}

function withHole(n, r) {
  const outline = convex(n, r);
  outline.children = [convex(Math.max(4, n / 2), r * 0.5).reverse()];
  return outline;
}

function timeIt(fn, minMs = 400) {
  let runs = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0;
  do {
    fn();
    runs++;
    elapsed = Number(process.hrtime.bigint() - start) / 1e6;
  } while (elapsed < minMs);
  return { perSecond: (runs * 1000) / elapsed, msEach: elapsed / runs };
}

const shapes = { convex, 'star-concave': star, 'with hole': withHole };
const rows = [];
// NFP_BENCH_SIZES=8,32 limits the run (the 512-vertex stars take minutes a pair).
const sizes = (process.env.NFP_BENCH_SIZES || '8,32,128,512').split(',').map(Number);
for (const n of sizes) {
  for (const [name, make] of Object.entries(shapes)) {
    const A = make(n, 100);
    const B = make(n, 30);
    const minMs = n >= 512 ? 1500 : 400;
    const integer = timeIt(() => addon.calculateNFP({ A, B }), minMs);
    const clipper = timeIt(() => addon.calculateNFPC2({ A, B }), minMs);
    const minkowski = timeIt(() => reference.minkowskiDiff({ A, B }), minMs);
    rows.push({ n, shape: name, integer, clipper, minkowski });
    console.log(`${String(n).padStart(4)} ${name.padEnd(13)} ` +
      `calculateNFP ${integer.perSecond.toFixed(1).padStart(9)}/s (${integer.msEach.toFixed(2)} ms)  ` +
      `calculateNFPC2 ${clipper.perSecond.toFixed(1).padStart(9)}/s (${clipper.msEach.toFixed(2)} ms)  ` +
      `Clipper MinkowskiDiff ${minkowski.perSecond.toFixed(1).padStart(9)}/s (${minkowski.msEach.toFixed(2)} ms)`);
  }
}
console.log(`peak RSS ${(process.resourceUsage().maxRSS / 1024).toFixed(1)} MiB`);
