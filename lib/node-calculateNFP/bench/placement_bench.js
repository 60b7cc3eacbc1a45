'use strict';
// Parts placed per second and total time of both no-fit-polygon placers for
// 20, 100 and 300 parts with a precomputed no-fit cache, and the time per
// part as the sheet fills. Run by hand after a build:
//   node lib/node-calculateNFP/bench/placement_bench.js
// Each run is a child process (the placers log a line per part on stdout).
const { spawnSync } = require('node:child_process');

if (process.argv[2] === 'worker') {
  const addon = require('..');
  const { mixedParts, nfpCacheFor, SHEET, SHEET_HOLES } = require('../tests/support/nesting_fixtures');
  const [fn, count] = [process.argv[3], Number(process.argv[4])];
  const parts = mixedParts(count);
  const nfpCache = nfpCacheFor(parts);
  const start = process.hrtime.bigint();
  const r = addon[fn]({ paths: parts, binPolygon: SHEET, binChildren: SHEET_HOLES, nfpCache, config: { spacing: 2, timeoutMs: 600000 } });
  const wallMs = Number(process.hrtime.bigint() - start) / 1e6;
  process.stdout.write(`RESULT ${JSON.stringify({ placed: r.numPlaced, durationMs: r.durationMs, wallMs, rssMiB: process.resourceUsage().maxRSS / 1024 })}\n`);
  process.exit(0);
}

function run(fn, count) {
  const child = spawnSync(process.execPath, [__filename, 'worker', fn, String(count)], { encoding: 'utf8', maxBuffer: 256 << 20 });
  const last = child.stdout.trim().split('\n').pop();
  if (!last || !last.startsWith('RESULT ')) throw new Error(`${fn} ${count}: ${child.stderr}`);
  return JSON.parse(last.slice(7));
}

for (const fn of ['nfpPlacePaths', 'nfpPlacePathsC2']) {
  let previous = { count: 0, durationMs: 0 };
  for (const count of [20, 50, 100, 150, 200, 250, 300]) {
    const r = run(fn, count);
    const perPart = (r.durationMs - previous.durationMs) / (count - previous.count);
    console.log(`${fn.padEnd(16)} ${String(count).padStart(3)} parts: ${String(r.placed).padStart(3)} placed, ` +
      `placer ${r.durationMs.toFixed(0).padStart(6)} ms (${((1000 * r.placed) / r.durationMs).toFixed(0)} placed/s), ` +
      `call ${r.wallMs.toFixed(0).padStart(6)} ms, ${perPart.toFixed(2)} ms/part over the last ${count - previous.count}, ` +
      `peak RSS ${r.rssMiB.toFixed(0)} MiB`);
    previous = { count, durationMs: r.durationMs };
  }
}
