'use strict';
// The host guide (docs/host-guide.md) played as written: every example of its
// worked production run is taken from the guide's own text, in the order the
// guide gives them, and played against the real daemon and add-on in a fresh
// folder. A guide whose examples drift from the program fails here.
//
// What the guide's fenced blocks mean to this test (the info string after
// the opening fence):
//   json request          one request line; it must close with exit_code 0
//   json request fails    one request line; it must close with exit_code 1
//   json file <path>      a file the host writes, relative to the work folder
//   js host-<name>        one of the host's scripts, run with node in the work
//                         folder; host-quantities prints the item_quantity text
//                         of the pre_nesting_svg request that follows it
//   js addon              the add-on's examples, run together as one script
// Other blocks are for reading only. `<job:NAME>` in any of them stands for
// the job id the watcher's "enqueued" event gives for the inbox file NAME.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');

const { Daemon, parsePymsg } = require('../host_road/daemon');
const { roadFiles } = require('../host_road/fixtures');
const judges = require('../host_road/judges');
const { assertPlacements } = require('../host_road/host_nesting');

const REPO = path.resolve(__dirname, '..', '..', '..');
const TOOL = process.env.QUORVANE_TOOL || path.join(REPO, 'build', 'quorvane_tool');
const ADDON = process.env.QUORVANE_NFP_ADDON || path.join(REPO, 'build', 'lib', 'node-calculateNFP', 'addon.node');
const GUIDE = fs.readFileSync(path.join(REPO, 'docs', 'host-guide.md'), 'utf8');
const README = fs.readFileSync(path.join(REPO, 'README.md'), 'utf8');

// The guide's example blocks in document order.
function guideBlocks(text) {
  const blocks = [];
  const fence = /^```([^\n]*)\n([\s\S]*?)^```[ \t]*$/gm;
  for (const m of text.matchAll(fence)) {
    const info = m[1].trim().split(/\s+/);
    const body = m[2];
    if (info[0] === 'json' && info[1] === 'request') {
      blocks.push({ kind: 'request', fails: info[2] === 'fails', body });
    } else if (info[0] === 'json' && info[1] === 'file') {
      blocks.push({ kind: 'file', file: info.slice(2).join(' '), body });
    } else if (info[0] === 'js' && /^host-/.test(info[1] || '')) {
      blocks.push({ kind: 'script', name: info[1], body });
    } else if (info[0] === 'js' && info[1] === 'addon') {
      blocks.push({ kind: 'addon', body });
    }
  }
  return blocks;
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-host-guide-'));
const jobs = new Map(); // inbox file name -> job id
let daemon;
let cursor = 0;

const fill = (text) => text.replace(/<job:([^>]+)>/g, (whole, name) => {
  if (!jobs.has(name)) throw new Error(`${whole}: no enqueued event named ${name}`);
  return jobs.get(name);
});

// Sends one request line exactly as the guide writes it and collects its
// lines up to its closing line.
async function play(line, { during } = {}) {
  const request = JSON.parse(line);
  const from = cursor;
  daemon.child.stdin.write(`${line}\n`);
  if (during) await during(from);
  const isClosing = (m) => m !== null && m.req_id === request.req_id && m._done === true &&
    JSON.stringify(Object.keys(m).sort()) === '["_done","exit_code","req_id"]';
  const end = await daemon.waitFor((l) => isClosing(parsePymsg(l)), from, 120000, `the closing line of ${request.req_id}`);
  cursor = end + 1;
  const lines = daemon.lines.slice(from, end);
  return { request, lines, exitCode: parsePymsg(daemon.lines[end]).exit_code };
}

// The watcher runs until the host interrupts it: the host waits for one
// "enqueued" event per inbox file, then sends SIGINT.
function watchUntilEnqueued(count) {
  return async (from) => {
    await daemon.waitFor(() => daemon.lines.slice(from).filter((l) => /^\{.*"event": "enqueued"/.test(l)).length >= count,
      from, 60000, 'the enqueued events');
    daemon.interrupt();
  };
}

test.before(async () => {
  // The customer files of the guide's example: a vector keyring tag, two
  // photos on a white ground and a logo on a transparent one.
  const files = roadFiles(1);
  fs.mkdirSync(path.join(work, 'inbox'), { recursive: true });
  fs.mkdirSync(path.join(work, 'models'), { recursive: true });
  execFileSync('/usr/bin/python3', [path.join(REPO, 'tests/mods/remove_background/make_tiny_model.py'),
    path.join(work, 'models', 'u2net.onnx')], { stdio: 'pipe' });
  const wanted = ['키링_tag.pdf', 'cat.png', 'Star Sticker.png'];
  for (const f of [...files.vector, ...files.raster]) {
    if (wanted.includes(f.name)) fs.writeFileSync(path.join(work, 'inbox', f.name), f.bytes);
  }
  fs.writeFileSync(path.join(work, 'inbox', 'logo.png'), transparentLogo());
  // A file of a type the watcher never takes in: no event, it stays.
  fs.writeFileSync(path.join(work, 'inbox', 'notes.txt'), 'call the customer back\n');
  // Requests name their files relative to the daemon's working folder,
  // which it takes from this process.
  process.chdir(work);
  daemon = new Daemon(TOOL, { U2NET_HOME: path.join(work, 'models'), QUORVANE_TENANT: 'shop' });
  await daemon.ready();
  cursor = daemon.cursor;
});

test.after(async () => {
  if (daemon) {
    const end = await daemon.close();
    assert.deepEqual(end, { code: 0, signal: null }, daemon.stderr.slice(-2000));
  }
  process.chdir(REPO);
  if (!process.env.QV_KEEP_GUIDE) fs.rmSync(work, { recursive: true, force: true });
  else process.stderr.write(`guide run kept in ${work}\n`);
});

test('the guide holds the whole production run', async () => {
  const types = guideBlocks(GUIDE).filter((b) => b.kind === 'request' && !b.fails)
    .map((b) => JSON.parse(b.body.trim()).args.type);
  for (const t of ['watch_hotfolder', 'pdf_to_svg', 'sticker_full_pipeline', 'extract_pdf_dims',
    'convert_pdf_svg_flatten', 'simplify_path', 'pre_nesting_svg', 'calculate_offset_pos', 'creating_nest_pdf',
    'nest_to_pdf', 'sticker_production_pdf', 'add_spot_color']) {
    assert.ok(types.includes(t), `no example request of ${t}`);
  }
  // Every conversion type the daemon registers (its start-up log line) has an example.
  const registered = await daemon.waitForLog(/등록된 변환 타입: \[([^\]]*)\]/, 20000, 'the registered types');
  for (const t of registered[1].split(',').map((x) => x.trim().replace(/^'|'$/g, ''))) {
    assert.ok(types.includes(t), `the daemon's ${t} has no example request in the guide`);
  }
  const requests = guideBlocks(GUIDE).filter((b) => b.kind === 'request').map((b) => JSON.parse(b.body.trim()).args);
  assert.ok(requests.some((a) => a.type === 'creating_nest_pdf' && a.finalize), 'no finalize example');
  assert.ok(guideBlocks(GUIDE).some((b) => b.kind === 'script'), 'no host nesting script');
  assert.ok(guideBlocks(GUIDE).some((b) => b.kind === 'file' && /<run>|\/([0-9a-f]{32})\/\1\.json$/.test(b.file)), 'no run.json example');
  // Every function the add-on exports has its place in the guide.
  for (const name of Object.keys(require(ADDON))) assert.ok(new RegExp(`\`${name}[\`(]`).test(GUIDE), `the add-on's ${name} is not described`);
});

// The README's one-shot command, run from a shell as written, in a folder
// that holds the a.pdf it names.
test('the README\'s one-shot example', () => {
  const m = /^ {4}(build\/quorvane_tool convert -j .*)$/m.exec(README);
  assert.ok(m, 'no one-shot command line in the README');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-readme-'));
  try {
    fs.writeFileSync(path.join(dir, 'a.pdf'), roadFiles(1).vector.find((f) => f.name.endsWith('.pdf')).bytes);
    fs.symlinkSync(path.dirname(TOOL), path.join(dir, 'build'));
    const out = execFileSync('/bin/sh', ['-c', m[1]], { cwd: dir, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
    const lines = out.split('\n').filter((l) => l.startsWith('PYMSG'));
    assert.equal(lines.length, 1, out);
    const answer = parsePymsg(lines[0]);
    assert.deepEqual([answer.ok, answer.output_path, answer.width], [true, 'a.png', 200], out);
    assert.equal(pngSize(path.join(dir, 'a.png'))[0], 200);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// The add-on's examples as one script, followed by checks of the answers
// that the guide's comments give for its named results.
test('the guide\'s add-on examples', () => {
  const examples = guideBlocks(GUIDE).filter((b) => b.kind === 'addon').map((b) => b.body).join('\n');
  const checks = `
const assert = require('node:assert/strict');
const r4 = (v) => JSON.parse(JSON.stringify(v, (k, x) => (typeof x === 'number' ? Math.round(x * 1e4) / 1e4 : x)));
const box = (ring) => [Math.min(...ring.map((p) => p.x)), Math.min(...ring.map((p) => p.y)), Math.max(...ring.map((p) => p.x)), Math.max(...ring.map((p) => p.y))];
assert.equal(nfp.length, 1);
assert.deepEqual(r4(box(nfp[0])), [-2, -2, 10, 5]);
assert.deepEqual(nfp[0].children, []);
assert.deepEqual(r4(box(nfp2[0])), [-2, -2, 10, 5]);
assert.deepEqual(r4(box(ifp[0])), [0, 0, 16, 8]);
assert.deepEqual(r4(placed.placements), [{ x: 0, y: 0, id: 0, rotation: 0 }, { x: 0, y: 2.5, id: 1, rotation: 0 }]);
assert.deepEqual([placed.numPlaced, placed.numUnplaced, r4(placed.fitness)], [2, 0, 1.02]);
assert.deepEqual(r4(placed2.placements.map((p) => [p.x, p.y])), [[0, 0], [0, 2.5]]);
assert.deepEqual(grid.placements.map((p) => [p.x, p.y, p.rotation, p.placed, p.rowNumber]),
  [[0.5, 0.5, 0, true, 1], [5, 0.5, 0, true, 1], [9.5, 0.5, 0, true, 1]]);
assert.deepEqual([grid.numPlaced, grid.numSkipped], [3, 0]);
`;
  const script = path.join(work, 'addon-examples.js');
  fs.writeFileSync(script, `'use strict';\n${examples}\n${checks}`);
  execFileSync(process.execPath, [script], { env: { ...process.env, QUORVANE_NFP_ADDON: ADDON }, stdio: 'pipe' });
});

// The inbox files the watcher takes in (the guide's table of events).
const ORDER_FILE = /\.(pdf|png|jpe?g|webp|tiff?|bmp)$/i;

test('the guide\'s examples, played in order', async () => {
  const inboxFiles = fs.readdirSync(path.join(work, 'inbox')).filter((f) => ORDER_FILE.test(f));
  let quantities = null; // what host-quantities printed
  for (const block of guideBlocks(GUIDE)) {
    if (block.kind === 'file') {
      const target = path.join(work, fill(block.file));
      fs.mkdirSync(path.dirname(target), { recursive: true });
      fs.writeFileSync(target, fill(block.body));
      continue;
    }
    if (block.kind === 'script') {
      const script = path.join(work, `${block.name}.js`);
      fs.writeFileSync(script, fill(block.body));
      const out = execFileSync(process.execPath, [script], { cwd: work, env: { ...process.env, QUORVANE_NFP_ADDON: ADDON }, stdio: 'pipe', timeout: 120000 });
      if (block.name === 'host-quantities') quantities = out.toString('utf8');
      continue;
    }
    if (block.kind !== 'request') continue;
    const line = fill(block.body.trim());
    assert.ok(!line.includes('\n'), `a request block holds one line: ${line}`);
    const { type } = JSON.parse(line).args;
    if (type === 'pre_nesting_svg') {
      // The request carries what the host's script made of the tickets.
      assert.ok(quantities !== null, 'no host-quantities script before pre_nesting_svg');
      const order = (text) => JSON.parse(text).map((q) => `${q.uuid}×${q.quantity}`).sort();
      assert.deepEqual(order(JSON.parse(line).args.item_quantity), order(quantities));
    }
    const r = await play(line, type === 'watch_hotfolder' ? { during: watchUntilEnqueued(inboxFiles.length) } : {});
    const want = block.fails ? 1 : 0;
    assert.equal(r.exitCode, want, `${line}\nclosed with ${r.exitCode}\n${r.lines.join('\n')}\n${daemon.stderr.slice(-3000)}`);
    if (type === 'watch_hotfolder') {
      for (const l of r.lines) {
        if (!l.startsWith('{')) continue;
        const e = JSON.parse(l);
        if (e.type === 'hotfolder' && e.event === 'enqueued') jobs.set(e.payload.original_name, e.payload.job_id);
      }
      assert.equal(jobs.size, inboxFiles.length, r.lines.join('\n'));
      // The note gave no event of its own and is still in the inbox.
      assert.ok(!r.lines.some((l) => l.includes('notes.txt')), r.lines.join('\n'));
      assert.deepEqual(fs.readdirSync(path.join(work, 'inbox')), ['notes.txt']);
    }
    assertLineKinds(r);
    if (!block.fails && ANSWERS[type]) ANSWERS[type](r, lineKinds(r));
  }
  // Every PDF of the run opens cleanly.
  const pdfs = ['hot/output/production.pdf', 'hot/output/production_spot.pdf', `${RUN}/nested.pdf`,
    `${RUN}/nested_cut.pdf`, `${RUN}/output/${ID}_bin_1.pdf`, `hot/output/bins/${ID}_bin_1.pdf`,
    'hot/output/logo_50x40.pdf', 'hot/output/board.pdf'];
  for (const f of pdfs) assert.equal(judges.qpdfCheck(path.join(work, f)), null, f);
});

const ID = '3f2b8c1e5d4a4e7b9c6d1a2b3c4d5e6f';
const RUN = `hot/processing/nesting/${ID}`;

// The outlines of nested_result.svg, as the placement judge takes them.
function nestedOutlines() {
  const svg = fs.readFileSync(path.join(work, RUN, 'nested_result.svg'), 'utf8');
  return [...svg.matchAll(/<polygon\b[^>]*>/g)].map((m) => {
    const nums = /\spoints="([^"]*)"/.exec(m[0])[1].trim().split(/[\s,]+/).map(Number);
    const points = [];
    for (let i = 0; i + 1 < nums.length; i += 2) points.push({ x: nums[i], y: nums[i + 1] });
    return { copyId: /data-uuid="([^"]*)"/.exec(m[0])[1], points };
  });
}

// The pixel size of a PNG, from its header.
function pngSize(file) {
  const head = fs.readFileSync(file).subarray(0, 24);
  assert.equal(head.toString('latin1', 12, 16), 'IHDR', file);
  return [head.readUInt32BE(16), head.readUInt32BE(20)];
}

// The first page's size in millimetres, rounded to 0.1 mm, as Poppler reads it.
function pageMm(file) {
  const info = execFileSync('pdfinfo', [file], { encoding: 'utf8' });
  const [, w, h] = /Page size:\s+([\d.]+) x ([\d.]+) pts/.exec(info);
  return [w, h].map((pt) => Math.round((Number(pt) * 25.4 / 72) * 10) / 10);
}

// A logo already cut free: an RGBA PNG, a red badge with a white ring on
// full transparency (about 45 % of the pixels).
function transparentLogo() {
  const [w, h] = [320, 240];
  const raw = Buffer.alloc((4 * w + 1) * h);
  for (let y = 0; y < h; ++y) {
    for (let x = 0; x < w; ++x) {
      const r = Math.hypot((x - 160) / 140, (y - 120) / 100);
      const o = y * (4 * w + 1) + 1 + 4 * x;
      const px = r > 1 ? [0, 0, 0, 0] : r > 0.8 ? [255, 255, 255, 255] : [200, 30 + (x % 40), 40, 255];
      px.forEach((v, i) => { raw[o + i] = v; });
    }
  }
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) {
      c ^= b;
      for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    }
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), 8 + data.length);
    return out;
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8;
  ihdr[9] = 6; // RGBA
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// A request's lines sorted into the kinds of the guide's table "What
// standard output carries".
function lineKinds(r) {
  const kinds = { tagged: [], untagged: [], notes: [], plain: [], text: [] };
  for (const l of r.lines) {
    const m = parsePymsg(l);
    if (m !== null && m.req_id === r.request.req_id) kinds.tagged.push(m);
    else if (m !== null) {
      assert.ok(!('req_id' in m), `a line of another request: ${l}`);
      kinds.untagged.push(m);
    } else if (l.startsWith('PYMSG')) kinds.notes.push(l);
    else if (l.startsWith('{')) kinds.plain.push(JSON.parse(l));
    else kinds.text.push(l);
  }
  return kinds;
}

// Which requests write which kinds, as the guide says.
function assertLineKinds(r) {
  const { type } = r.request.args;
  const k = lineKinds(r);
  if (k.untagged.length) assert.equal(type, 'pdf_to_svg', `untagged PYMSG lines from ${type}`);
  if (k.notes.length) assert.equal(type, 'calculate_offset_pos', `PYMSG notes from ${type}`);
  if (k.plain.length) assert.ok(['watch_hotfolder', 'nest_to_pdf', 'remove_background_image_bulk'].includes(type), `plain JSON lines from ${type}`);
}

// The answers the guide describes for each step of its run.
const ANSWERS = {
  watch_hotfolder(r, k) {
    const last = k.plain.at(-1);
    assert.equal(last.event, 'final_summary');
    assert.equal(last.payload.summary.files_enqueued, jobs.size);
    // Nothing left to wait for: the note is no inbox file of the watch.
    assert.equal(last.payload.summary.inbox_files, 0, JSON.stringify(last));
  },
  pdf_to_svg(r, k) {
    assert.deepEqual(k.tagged.at(-1), { type: 'result', job_id: 'complete', ok: true, req_id: r.request.req_id });
    const tag = [...k.tagged, ...k.untagged].find((m) => m.job_id === jobs.get('키링_tag.pdf'));
    assert.equal(tag && tag.ok && tag.cutline_source, 'layer', JSON.stringify(tag));
  },
  sticker_full_pipeline(r, k) {
    // The logo kept its own transparency: no model ran for it.
    assert.match(daemon.stderr, new RegExp(`${jobs.get('logo.png')}: skipped \\(alpha`));
    for (const { job_id: job } of r.request.args.jobs) {
      for (const phase of ['rembg', 'cutline']) {
        const line = k.tagged.find((m) => m.job_id === job && m.phase === phase);
        assert.equal(line && line.ok, true, `${phase} of ${job}: ${JSON.stringify(k.tagged)}`);
      }
      assert.equal(judges.qpdfCheck(path.join(work, 'hot', 'queued', job, 'original.pdf')), null);
    }
  },
  extract_pdf_dims(r, k) {
    const done = k.tagged.find((m) => m.event === 'pdf_dims_complete');
    assert.equal(done && done._done, true, JSON.stringify(k.tagged));
    assert.equal(done.total, r.request.args.files.length);
    for (const d of done.results) assert.ok(d.pages && d.pages[0].width_mm > 0, JSON.stringify(d));
  },
  convert_pdf_svg_flatten(r, k) {
    const line = k.tagged.find((m) => m.filename === `${jobs.get('키링_tag.pdf')}.svg`);
    assert.equal(line && line.status, 'success', JSON.stringify(k.tagged));
  },
  pre_nesting_svg(r, k) {
    assert.deepEqual([k.tagged[0].process_id, k.tagged[0].processed, k.tagged[0].errors], [ID, 6, 0]);
    // The cat's three copies, as its ticket ordered.
    const copies = JSON.parse(fs.readFileSync(path.join(work, RUN, 'quantity_info.json'), 'utf8'));
    assert.deepEqual(copies.map((c) => c.origin_id), Array(3).fill(jobs.get('cat.png')));
  },
  creating_nest_pdf(r) {
    const summary = path.join(work, RUN, 'nested.layers.json');
    if (!r.request.args.finalize) {
      assert.ok(!fs.existsSync(summary));
      // Every cut line lies on the outline the guide's nesting placed.
      const { ratio, padding } = r.request.args;
      assertPlacements(path.join(work, RUN, 'nested.pdf'), nestedOutlines(), { w: 300, padding, ratio, workDir: work });
      return;
    }
    const s = JSON.parse(fs.readFileSync(summary, 'utf8'));
    assert.deepEqual([s.cut_pdf, s.pdfx4_issues, s.print_cut_separations], ['nested_cut.pdf', [], []], JSON.stringify(s));
  },
  sticker_production_pdf(r, k) {
    const line = k.tagged.find((m) => 'ok' in m);
    assert.equal(line && line.ok, true, JSON.stringify(k.tagged));
    assert.ok(line.layers.includes(r.request.args.die_name), JSON.stringify(line));
    // The die cuts on their spot plate, the art on the process plates.
    const plates = judges.separations(path.join(work, r.request.args.output), 72, work);
    for (const p of [r.request.args.die_name, 'Cyan', 'Magenta', 'Yellow', 'Black']) assert.ok(plates[p] > 0, JSON.stringify(plates));
  },
  nest_to_pdf(r, k) {
    assert.equal(k.plain.length, 1, JSON.stringify(k.plain));
    if (!r.request.args.output_dir) {
      assert.deepEqual([k.plain[0].success, k.plain[0].bin_count, k.plain[0].placed], [true, 1, 2]);
      return;
    }
    // The export of the host's own nesting: every piece where the nesting put it.
    const outlines = nestedOutlines();
    assert.deepEqual([k.plain[0].success, k.plain[0].bin_count, k.plain[0].placed], [true, 1, outlines.length]);
    assertPlacements(path.join(work, r.request.args.output_dir, `${ID}_bin_1.pdf`), outlines, { w: 300, padding: 5, ratio: 0.1, workDir: work });
  },
  pdf_thumb(r, k) {
    const line = k.tagged.find((m) => 'ok' in m);
    assert.equal(line && line.ok, true, JSON.stringify(k.tagged));
    // The reported height is the page's height at that width, truncated; the image rounds it up.
    const [w, h] = pngSize(path.join(work, r.request.args.output_path));
    assert.ok(w === line.width && h - line.height >= 0 && h - line.height <= 1, JSON.stringify({ line, w, h }));
  },
  svg_to_polygon(r, k) {
    const line = k.tagged.find((m) => m.type === 'polygon_result');
    assert.equal(line && line.ok, true, JSON.stringify(k));
    const file = JSON.parse(fs.readFileSync(path.join(work, line.polygon_files[0]), 'utf8'));
    assert.equal(file.metadata.job_id, r.request.args.job_id);
    assert.ok(file.polygons.length >= 1 && file.polygons[0].length >= 3, JSON.stringify(file.metadata));
  },
  remove_background_image_bulk(r, k) {
    const done = k.plain.at(-1);
    assert.equal(done && done.event, 'remove_background_done', JSON.stringify(k.plain));
    assert.deepEqual(done.results.map((x) => [x.job_id, x.status]), [[r.request.args.jobs[0].job_id, 'ok']]);
  },
  creating_cutting_line(r, k) {
    const summary = k.tagged.find((m) => 'success_count' in m);
    assert.deepEqual(summary && [summary.success, summary.success_count, summary.fail_count], [true, 1, 0]);
    assert.equal(judges.qpdfCheck(path.join(work, 'hot', 'queued', r.request.args.jobs[0].job_id, 'original.pdf')), null);
  },
  sticker_resize_diecut(r, k) {
    const { job_id: job, output_pdf: out } = r.request.args;
    assert.deepEqual(k.tagged.find((m) => 'ok' in m), { ok: true, job_id: job, output: out, pdf_size_mm: [50, 40], req_id: r.request.req_id });
    // The new page is the die, the art and both cuts on their plates.
    assert.deepEqual(pageMm(path.join(work, out)), [50, 40]);
    const plates = judges.separations(path.join(work, out), 72, work);
    for (const p of ['CutContour', 'PerfCutContour']) assert.ok(plates[p] > 0, JSON.stringify(plates));
  },
  creating_sheet_nest_pdf(r, k) {
    const line = k.tagged.find((m) => 'ok' in m);
    assert.deepEqual(line && [line.ok, line.count], [true, r.request.args.items.length], JSON.stringify(k.tagged));
    assert.deepEqual(pageMm(path.join(work, r.request.args.output_path)), [200, 100]);
  },
  add_spot_color(r) {
    const plates = judges.separations(path.join(work, r.request.args.output), 72, work);
    assert.ok(plates[r.request.args.spot_name] > 0, JSON.stringify(plates));
  },
};
