'use strict';
// Runs one add-on function in a child process and returns its result and the
// lines it logged on standard output (the add-on writes them with C stdio).
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const SCRIPT = `
const addon = require(${JSON.stringify(path.join(__dirname, '..', '..'))});
const chunks = [];
process.stdin.on('data', (c) => chunks.push(c));
process.stdin.on('end', () => {
  const { fn, args } = JSON.parse(Buffer.concat(chunks).toString());
  let out;
  try { out = { result: addon[fn](args) }; } catch (e) { out = { error: { name: e.name, message: e.message } }; }
  process.stdout.write('RESULT ' + JSON.stringify(out) + '\\n');
});`;

function runInChild(fn, args) {
  const child = spawnSync(process.execPath, ['-e', SCRIPT], {
    input: JSON.stringify({ fn, args }),
    encoding: 'utf8',
    env: process.env,
    maxBuffer: 64 * 1024 * 1024,
  });
  if (child.status !== 0) throw new Error(`child ended with ${child.status} ${child.signal}: ${child.stderr}`);
  const lines = child.stdout.split('\n').filter(Boolean);
  const last = lines.pop();
  if (!last.startsWith('RESULT ')) throw new Error(`no result line: ${child.stdout}`);
  return { ...JSON.parse(last.slice(7)), lines };
}

module.exports = { runInChild };
