#!/usr/bin/env node
'use strict';
// The whole host road for many jobs, by hand (not part of make test):
//   node bench/host_road.js [sets] [sheet WxH mm]
// One set is three vector PDFs and two raster stickers (3 and 2 copies), so
// the default 10 sets are 50 jobs and 80 parts. Prints the time of every
// stage and the daemon's peak memory. Needs a built tree (build/).
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const repo = path.resolve(__dirname, '..');
const sets = process.argv[2] || '10';
const sheet = process.argv[3] || '700x500';
const out = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'qv-road-bench-')), 'timings.json');
const started = Date.now();
const run = spawnSync(process.execPath, ['--test', 'host_road.test.js'], {
  cwd: path.join(repo, 'tests', 'e2e', 'host_road'),
  env: {
    ...process.env,
    QV_HOST_ROAD_SETS: sets,
    QV_HOST_ROAD_SHEET_MM: sheet,
    QV_HOST_ROAD_TIMINGS: out,
    QUORVANE_TOOL: process.env.QUORVANE_TOOL || path.join(repo, 'build', 'quorvane_tool'),
    QUORVANE_NFP_ADDON: process.env.QUORVANE_NFP_ADDON || path.join(repo, 'build', 'lib', 'node-calculateNFP', 'addon.node'),
  },
  encoding: 'utf8',
  maxBuffer: 1 << 28,
});
if (run.status !== 0) {
  process.stdout.write(run.stdout.split('\n').filter((l) => /^not ok|error|Error/.test(l)).join('\n'));
  process.exit(1);
}
console.log(`${Number(sets) * 5} jobs, sheet ${sheet} mm, ${((Date.now() - started) / 1000).toFixed(1)} s in all`);
for (const [stage, value] of JSON.parse(fs.readFileSync(out, 'utf8'))) {
  console.log(`${stage.padEnd(28)} ${stage.includes('memory') ? `${value} kB` : `${(value / 1000).toFixed(2)} s`}`);
}
fs.rmSync(path.dirname(out), { recursive: true, force: true });
