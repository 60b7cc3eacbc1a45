'use strict';
// Both no-fit-polygon placers on 20, 50, 100 and 300 concave parts (blobs,
// stars, U and L shapes of 64 points, eight distinct outlines) on a 1000 x 700
// sheet with three holes, without spacing and with a spacing of 2: parts
// placed, placer time, the spaced run's time over the unspaced one, and the
// peak memory. Run by hand after a build:
//   node lib/node-calculateNFP/bench/placement_bench.js
// Each run is a child process (the placers log a line per part on stdout).
const { spawnSync } = require('node:child_process');

const COUNTS = [20, 50, 100, 300];
const SPACINGS = [0, 2];
const PLACERS = ['nfpPlacePaths', 'nfpPlacePathsC2'];

if (process.argv[2] === 'worker') {
  const addon = require('..');
  const { nfpCacheFor, SHEET, SHEET_HOLES } = require('../tests/support/nesting_fixtures');
  const { concaveShapes } = require('../tests/support/concave_shapes');
  const [fn, count, spacing] = [process.argv[3], Number(process.argv[4]), Number(process.argv[5])];
  const shapes = concaveShapes(2024, 8, [64]);
  const parts = Array.from({ length: count }, (_, i) => ({ id: i, rotation: 0, source: `s${i % 8}`, polygon: shapes[i % 8].polygon }));
  const nfpCache = nfpCacheFor(parts);
  const start = process.hrtime.bigint();
  const r = addon[fn]({ paths: parts, binPolygon: SHEET, binChildren: SHEET_HOLES, nfpCache, config: { spacing } });
  const wallMs = Number(process.hrtime.bigint() - start) / 1e6;
  process.stdout.write(`RESULT ${JSON.stringify({ placed: r.numPlaced, durationMs: r.durationMs, wallMs, rssMiB: process.resourceUsage().maxRSS / 1024 })}\n`);
  process.exit(0);
}

function run(fn, count, spacing) {
  const child = spawnSync(process.execPath, [__filename, 'worker', fn, String(count), String(spacing)],
    { encoding: 'utf8', maxBuffer: 256 << 20 });
  const last = child.stdout.trim().split('\n').pop();
  if (!last || !last.startsWith('RESULT ')) throw new Error(`${fn} ${count}: ${child.stderr}`);
  return JSON.parse(last.slice(7));
}

console.log('| placer | parts | spacing | placed | placer ms | spaced / unspaced | peak RSS MiB |');
console.log('|---|---|---|---|---|---|---|');
for (const fn of PLACERS) {
  for (const count of COUNTS) {
    let unspaced = null;
    for (const spacing of SPACINGS) {
      const r = run(fn, count, spacing);
      if (spacing === 0) unspaced = r.durationMs;
      const ratio = spacing === 0 ? '' : (r.durationMs / unspaced).toFixed(2);
      console.log(`| ${fn} | ${count} | ${spacing} | ${r.placed} | ${r.durationMs.toFixed(0)} | ${ratio} | ${r.rssMiB.toFixed(0)} |`);
    }
  }
}
