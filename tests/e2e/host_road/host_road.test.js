'use strict';
// The whole production road, played as the desktop host plays it: the real
// daemon (QUORVANE_TOOL, else build/quorvane_tool) driven one request at a
// time, and the real geometry add-on loaded as the host loads it, from the
// inbox to the finished sheets. Stage by stage, in the host's order; each
// stage reads only what the earlier ones wrote into the hot folder.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { Daemon } = require('./daemon');
const { roadFiles } = require('./fixtures');
const judges = require('./judges');
const host = require('./host_nesting');

const REPO = path.resolve(__dirname, '..', '..', '..');
const TOOL = process.env.QUORVANE_TOOL || path.join(REPO, 'build', 'quorvane_tool');
const addon = require(path.join(REPO, 'lib', 'node-calculateNFP'));

// Stages left out of the run (reported as skipped with the reason), never
// faked: a module not built yet, or a known fault its own work mends. A
// stage joins by leaving this list.
const PENDING = {};

// The sheet: 300 x 200 mm with 5 mm padding; parts are nested in SVG units of
// 10 points (the raster road's cut-line unit), so the pdf_to_svg ratio is 0.1.
const MM_TO_PT = 72 / 25.4;
const RATIO = 0.1;
// The benchmark runs more sets of jobs on a larger sheet (bench/host_road.js).
const SETS = Number(process.env.QV_HOST_ROAD_SETS || 1);
const [sheetW, sheetH] = (process.env.QV_HOST_ROAD_SHEET_MM || '300x200').split('x').map(Number);
const SHEET_MM = { w: sheetW, h: sheetH, padding: 5 };
const CONTENT = {
  w: (SHEET_MM.w - 2 * SHEET_MM.padding) * MM_TO_PT * RATIO,
  h: (SHEET_MM.h - 2 * SHEET_MM.padding) * MM_TO_PT * RATIO,
};
const SPACING = 2 * MM_TO_PT * RATIO; // 2 mm between parts
// The composition's circle marks (the request's defaults: margin 2 mm,
// radius 2.5 mm) print over the sheet's corners: the bin leaves them out,
// with the spacing kept from them as from a part.
const MARK_REACH = host.markReachMm({ padding: SHEET_MM.padding }) * MM_TO_PT * RATIO;
const MARK_CORNER = MARK_REACH > 0 ? MARK_REACH + SPACING : 0;
const THIN = 0.03; // the nesting copies' outline tolerance, 0.1 mm

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-host-road-'));
const inbox = path.join(tmp, 'inbox');
const hot = path.join(tmp, 'hot');
const models = path.join(tmp, 'models');
const timings = [];
const road = {}; // what the stages hand on

let daemon;
let broken = null;

// One stage: skipped when pending or when an earlier stage broke the road.
function stage(name, fn) {
  test(name, async (t) => {
    if (PENDING[name]) return t.skip(PENDING[name]);
    if (broken) return t.skip(`the road broke at ${broken}`);
    try {
      await fn(t);
    } catch (e) {
      broken = name;
      throw e;
    }
  });
}

async function send(name, args, opts = {}) {
  const r = await daemon.request(name, args, { ms: 60000 * SETS, ...opts });
  timings.push([name, r.ms]);
  if (process.env.QV_KEEP_ROAD) fs.appendFileSync(path.join(tmp, 'requests.log'), `${JSON.stringify({ name, args, ...r }, null, 1)}\n`);
  assert.equal(r.exitCode, 0, `${name} closed with ${r.exitCode}\n${r.text.join('\n')}\n${daemon.stderr.slice(-3000)}`);
  return r;
}

const queued = (job, ...rest) => path.join(hot, 'queued', job, ...rest);

test.before(async () => {
  fs.mkdirSync(inbox, { recursive: true });
  fs.mkdirSync(models, { recursive: true });
  execFileSync('/usr/bin/python3', [path.join(REPO, 'tests/mods/remove_background/make_tiny_model.py'),
    path.join(models, 'u2net.onnx')], { stdio: 'pipe' });
  daemon = new Daemon(TOOL, { U2NET_HOME: models, QUORVANE_TENANT: 'road' });
  await daemon.ready();
});

test.after(async () => {
  if (daemon) {
    const status = fs.readFileSync(`/proc/${daemon.child.pid}/status`, 'utf8');
    timings.push(['daemon peak memory (kB)', Number(/VmHWM:\s+(\d+)/.exec(status)[1])]);
    const end = await daemon.close();
    assert.deepEqual(end, { code: 0, signal: null }, daemon.stderr.slice(-2000));
  }
  if (process.env.QV_HOST_ROAD_TIMINGS) {
    fs.writeFileSync(process.env.QV_HOST_ROAD_TIMINGS, JSON.stringify(timings));
  }
  if (!process.env.QV_KEEP_ROAD) fs.rmSync(tmp, { recursive: true, force: true });
  else process.stderr.write(`road kept in ${tmp}\n`);
});

stage('watch_hotfolder', async () => {
  const files = roadFiles(SETS);
  // The shop drops the orders: each sticker's sidecar first, then the file.
  for (const r of files.raster) {
    const order = { qty: r.qty, ...(r.origin ? { origin: r.origin } : {}), customer: '김민지' };
    fs.writeFileSync(path.join(inbox, `${r.name}.quorvane.json`), JSON.stringify(order));
  }
  for (const f of [...files.vector, ...files.raster]) fs.writeFileSync(path.join(inbox, f.name), f.bytes);
  const total = files.vector.length + files.raster.length;

  const events = [];
  const r = await send('watch', { type: 'watch_hotfolder', hotfolder_path: inbox, work_path: hot }, {
    ms: 60000 * SETS,
    during: async (from) => {
      // The host waits for every job's event, then stops the watch.
      await daemon.waitFor(() => daemon.lines.slice(from).filter((l) => l.includes('"event": "enqueued"')).length >= total,
        from, 45000 * SETS, 'the enqueued events');
      daemon.interrupt();
    },
  });
  for (const line of r.text) {
    if (line.startsWith('{')) events.push(JSON.parse(line));
  }
  const enqueued = events.filter((e) => e.type === 'hotfolder' && e.event === 'enqueued');
  assert.equal(enqueued.length, total);
  assert.equal(events.at(-1).event, 'final_summary');
  assert.equal(events.at(-1).payload.summary.files_enqueued, total);
  assert.equal(events.at(-1).payload.summary.inbox_files, 0);

  road.jobs = {};
  for (const e of enqueued) {
    const p = e.payload;
    assert.match(p.job_id, /^[0-9a-f]{32}$/);
    const ticket = JSON.parse(fs.readFileSync(p.ticket, 'utf8'));
    assert.equal(ticket.job_id, p.job_id);
    assert.equal(ticket.tenant, 'road');
    const raster = files.raster.find((f) => f.name === p.original_name);
    road.jobs[p.original_name] = { id: p.job_id, kind: p.source_type, qty: ticket.qty };
    if (raster) {
      assert.equal(p.source_type, 'image');
      assert.equal(ticket.qty, raster.qty);
      assert.equal(ticket.origin, raster.origin || 'web');
      assert.equal(ticket.order.customer, '김민지');
      assert.ok(fs.existsSync(queued(p.job_id, 'original.png')));
    } else {
      assert.equal(p.source_type, 'pdf');
      assert.equal(ticket.qty, 1);
      assert.deepEqual(ticket.pdf_layers.map((l) => l.name).sort(), ['Artwork', '칼선'].sort());
      assert.ok(fs.existsSync(queued(p.job_id, 'original.pdf')));
    }
  }
  assert.deepEqual(fs.readdirSync(inbox).filter((f) => !fs.statSync(path.join(inbox, f)).isDirectory()), []);
});

const jobsOf = (kind) => Object.entries(road.jobs).filter(([, j]) => j.kind === kind);

stage('pdf_to_svg', async () => {
  const r = await send('svg', { type: 'pdf_to_svg', hotfolder_dir: hot, ratio: RATIO, layer: '칼선' });
  // Several jobs run in worker processes, whose lines carry no req_id.
  const results = r.all.filter((m) => m.type === 'result');
  assert.deepEqual(results.at(-1), { type: 'result', job_id: 'complete', ok: true, req_id: 'svg' });
  const byJob = new Map(results.map((m) => [m.job_id, m]));
  for (const [name, j] of jobsOf('pdf')) {
    const m = byJob.get(j.id);
    assert.ok(m, `no result line for ${name}`);
    assert.equal(m.ok, true, JSON.stringify(m));
    assert.equal(m.cutline_source, 'layer');
    assert.equal(m.layer, '칼선');
    const svg = fs.readFileSync(queued(j.id, 'derived', 'svg', `${j.id}.svg`), 'utf8');
    assert.match(svg, /<transform scale="0\.100000"/);
  }
  // Image jobs have no PDF yet: the runner reports them and goes on.
  for (const [, j] of jobsOf('image')) assert.equal(byJob.get(j.id).error, 'ERR_PDF_NOT_FOUND');
});

stage('sticker_full_pipeline', async () => {
  const images = jobsOf('image');
  const r = await send('sticker', {
    type: 'sticker_full_pipeline',
    hotfolder: hot,
    jobs: images.map(([, j]) => ({ job_id: j.id })),
    cutline_option: { create_pdf: true, target_size_mm: 40 },
  }, { ms: 90000 * SETS });
  for (const [name, j] of images) {
    const rembg = r.messages.find((m) => m.phase === 'rembg' && m.job_id === j.id);
    const cut = r.messages.find((m) => m.phase === 'cutline' && m.job_id === j.id);
    assert.equal(rembg && rembg.ok, true, `${name}: ${JSON.stringify(rembg)}`);
    assert.equal(cut && cut.ok, true, `${name}: ${JSON.stringify(cut)}`);
    assert.equal(judges.qpdfCheck(queued(j.id, 'original.pdf')), null);
    const svg = fs.readFileSync(queued(j.id, 'derived', 'svg', `${j.id}.svg`), 'utf8');
    assert.match(svg, /<transform scale="0\.100000"/);
  }
});

stage('extract_pdf_dims', async () => {
  // The host measures every job's PDF (the customer's, or the sticker PDF the
  // pipeline made) for its sheet plan.
  const files = Object.values(road.jobs).map((j) => queued(j.id, 'original.pdf'));
  const r = await send('dims', { type: 'extract_pdf_dims', files });
  const done = r.messages.filter((m) => m.event === 'pdf_dims_complete');
  assert.equal(done.length, 1, JSON.stringify(r.messages));
  assert.equal(done[0].total, files.length);
  road.pageMm = {};
  for (const d of r.messages.filter((m) => m.event === 'pdf_dims').map((m) => m.data)) {
    const job = Object.values(road.jobs).find((j) => d.file === queued(j.id, 'original.pdf'));
    assert.ok(job && d.pages && d.pages.length >= 1, JSON.stringify(d));
    road.pageMm[job.id] = { w: d.pages[0].width_mm, h: d.pages[0].height_mm };
  }
  // The customer's page sizes, as drawn (the rotated one before its turn).
  const want = { '키링_tag.pdf': [40, 28], 'badge-rotated.pdf': [30, 45], 'hex-two-pages.pdf': [36, 36] };
  for (const [name, [w, h]] of Object.entries(want)) {
    const j = Object.entries(road.jobs).find(([n]) => n === name || n === `0-${name}`)[1]; // set 0 is full size
    assert.ok(Math.abs(road.pageMm[j.id].w - w) < 0.02 && Math.abs(road.pageMm[j.id].h - h) < 0.02, JSON.stringify(road.pageMm[j.id]));
  }
});

stage('convert_pdf_svg_flatten', async () => {
  const r = await send('flatten', { type: 'convert_pdf_svg_flatten', hotfolder: hot });
  // The image jobs' flattened SVGs come from the cut-line step and are kept.
  const lines = new Map(r.messages.map((m) => [m.filename, m]));
  assert.equal(lines.size, jobsOf('pdf').length, JSON.stringify(r.messages));
  for (const [, j] of jobsOf('pdf')) {
    const m = lines.get(`${j.id}.svg`);
    assert.equal(m && m.status, 'success', JSON.stringify(m));
    assert.equal(m.polygon_count, 1);
    assert.ok(fs.existsSync(m.output_file));
  }
});

stage('simplify_path', async () => {
  // The first sticker's source is newer than its flattened SVG, so the strict
  // simplifier makes its outline again; the second's flattened SVG has its
  // source's time, as when both fall in one tick of the file clock, and is
  // kept: whether an outline is remade does not depend on the tick.
  const images = jobsOf('image');
  const [, remade] = images[0];
  const pointsOf = (id) => {
    const flat = fs.readFileSync(queued(id, 'derived', 'svg', `${id}_flattened.svg`), 'utf8');
    return [...flat.matchAll(/points="([^"]*)"/g)].reduce((n, m) => n + m[1].trim().split(/\s+/).length, 0);
  };
  const before = pointsOf(remade.id);
  const tick = Math.floor(Date.now() / 1000) - 10;
  fs.utimesSync(queued(remade.id, 'derived', 'svg', `${remade.id}.svg`), tick, tick);
  fs.utimesSync(queued(remade.id, 'derived', 'svg', `${remade.id}_flattened.svg`), tick - 1, tick - 1);
  const kept = images.length > 1 ? images[1][1] : null;
  if (kept) {
    for (const f of [queued(kept.id, 'derived', 'svg', `${kept.id}.svg`), queued(kept.id, 'derived', 'svg', `${kept.id}_flattened.svg`)]) {
      fs.utimesSync(f, tick, tick);
    }
  }
  const r = await send('simplify', { type: 'simplify_path', hotfolder: hot });
  // Every job has a flattened SVG by now (the flattener's, the cut-line
  // step's); each ends with one.
  const total = Object.keys(road.jobs).length;
  const counted = r.text.map((l) => /(?:총 (\d+)개 파일 발견 |변환할 SVG 파일이 없습니다. )\(최신 출력 보유로 스킵: (\d+)개\)/.exec(l)).find(Boolean);
  assert.ok(counted, r.text.join('\n'));
  assert.equal(Number(counted[1] || 0) + Number(counted[2]), total, r.text.join('\n'));
  assert.equal(r.messages.length, Number(counted[1] || 0));
  for (const m of r.messages) assert.deepEqual([m.type, m.ok], ['simplify_path', true], JSON.stringify(m));
  assert.ok(r.messages.some((m) => m.filename === `${remade.id}.svg`), JSON.stringify(r.messages));
  if (kept) assert.ok(!r.messages.some((m) => m.filename === `${kept.id}.svg`), JSON.stringify(r.messages));
  // The remade outline is thinned as the cut-line step thins its own.
  const after = pointsOf(remade.id);
  assert.ok(after <= before * 1.25 + 2, `remade with ${after} points where the cut-line step wrote ${before}`);
  for (const [, j] of Object.entries(road.jobs)) {
    const flat = fs.readFileSync(queued(j.id, 'derived', 'svg', `${j.id}_flattened.svg`), 'utf8');
    assert.match(flat, /<polygon\b/);
    assert.match(flat, /<contentBBox\s/);
  }
});

stage('pre_nesting_svg', async () => {
  const uuid = crypto.randomUUID();
  road.nid = uuid.replaceAll('-', '');
  const quantities = Object.values(road.jobs).map((j) => ({ uuid: j.id, quantity: j.qty }));
  const r = await send('prenest', {
    type: 'pre_nesting_svg', uuid, hotfolder: hot, svg_width: CONTENT.w, svg_height: CONTENT.h,
    item_quantity: JSON.stringify(quantities),
  });
  const ordered = quantities.reduce((s, q) => s + q.quantity, 0);
  const summary = r.messages.find((m) => 'processed' in m);
  assert.equal(summary.process_id, road.nid);
  assert.equal(summary.processed, ordered);
  assert.equal(summary.errors, 0);
  const run = path.join(hot, 'processing', 'nesting', road.nid);
  road.run = run;
  road.prenest = host.readPreNesting(path.join(run, `${road.nid}.svg`), path.join(run, 'quantity_info.json'));
  assert.equal(road.prenest.length, ordered);
  // Both roads in one unit: each outline measures its cut line's box (in
  // points, from the job's SVG metadata) times 0.1.
  for (const [name, j] of Object.entries(road.jobs)) {
    const meta = fs.readFileSync(queued(j.id, 'derived', 'svg', `${j.id}_flattened.svg`), 'utf8');
    const box = /<contentBBox\s+x="[-\d.]+"\s+y="[-\d.]+"\s+width="([\d.]+)"\s+height="([\d.]+)"/.exec(meta);
    const copies = road.prenest.filter((p) => p.origin === j.id);
    assert.equal(copies.length, j.qty, name);
    const b = host.bounds(copies[0].points);
    assert.ok(Math.abs(b.maxX - b.minX - RATIO * Number(box[1])) < 0.05, `${name}: ${b.maxX - b.minX} units for ${box[1]} pt`);
    assert.ok(Math.abs(b.maxY - b.minY - RATIO * Number(box[2])) < 0.05, `${name}: ${b.maxY - b.minY} units for ${box[2]} pt`);
  }
});

stage('nesting (add-on)', async () => {
  const parts = host.nestingParts(road.prenest, THIN);
  // The host makes sure every part fits the sheet at all before nesting; the
  // bin is the content area less its mark corners.
  const bin = host.markFreeBin(CONTENT.w, CONTENT.h, MARK_CORNER);
  for (const p of parts) assert.ok(addon.calculateIFP({ A: bin, B: p.polygon }).length > 0, `part ${p.id} fits nowhere`);
  let started = process.hrtime.bigint();
  const nfpCache = host.nfpCache(parts, addon.calculateNFP);
  timings.push(['no-fit polygons (add-on)', Number(process.hrtime.bigint() - started) / 1e6]);
  started = process.hrtime.bigint();
  const result = addon.nfpPlacePaths({ paths: parts, binPolygon: bin, nfpCache, config: { spacing: SPACING, timeoutMs: 600000 } });
  timings.push(['placement (add-on)', Number(process.hrtime.bigint() - started) / 1e6]);
  assert.equal(result.numPlaced, parts.length, `placed ${result.numPlaced} of ${parts.length}`);
  road.placed = host.placedParts(parts, result);
  assert.deepEqual(host.overlaps(road.placed, SPACING - 2 * THIN - 1e-6), []);
  assert.deepEqual(host.inMarkCorners(road.placed, CONTENT.w, CONTENT.h, MARK_REACH), []);
  fs.writeFileSync(path.join(road.run, 'nested_result.svg'), host.nestedResultSvg(road.placed, CONTENT));
});

stage('calculate_offset_pos', async () => {
  const r = await send('offset', { type: 'calculate_offset_pos', hotfolder: hot, process_id: road.nid });
  // Parts come as pre-transformed polygons: no rotated group carries an
  // offset, and creating_nest_pdf anchors each part by its cut line.
  assert.ok(r.text.some((l) => l.startsWith(`--- Processing Nesting UUID: ${road.nid}`)), r.text.join('\n'));
  assert.ok(!fs.existsSync(path.join(road.run, 'offset.json')));
});

// The finishing settings the host keeps (nesting_options.json): the print
// PDF's layer and the fixed cut layer, the source layers that hold cut lines,
// the CMYK output profile and the sRGB profile (Debian's own).
const CMYK_PROFILE = '/usr/share/color/icc/ghostscript/default_cmyk.icc';
const SRGB_PROFILE = '/usr/share/color/icc/colord/sRGB.icc';
const profileSelection = () => ({
  path: CMYK_PROFILE,
  sha256: crypto.createHash('sha256').update(fs.readFileSync(CMYK_PROFILE)).digest('hex'),
  description: 'Ghostscript default CMYK',
});
const FINALIZE = () => ({
  layers: [{ name: 'Design', fixed: false }, { name: 'CutContour', fixed: true }],
  cutlineNames: ['칼선', 'CutLine'], // the customers' cut layer, the sticker PDF's
  outputProfile: profileSelection(),
  srgbProfilePath: SRGB_PROFILE,
});
const PROCESS = ['Black', 'Cyan', 'Magenta', 'Yellow'];
const inkedPlates = (sep) => Object.keys(sep).filter((k) => sep[k] > 0).sort();
const sheetGeometry = () => ({ ...SHEET_MM, ratio: RATIO, workDir: tmp });

stage('creating_nest_pdf', async () => {
  const nested = path.join(road.run, 'nested.pdf');
  const base = { type: 'creating_nest_pdf', process_id: road.nid, hotfolder: hot, ratio: RATIO, padding: SHEET_MM.padding, is_mark: true };
  // The sheet as composed: every cut line where the add-on put its outline,
  // and no mark over a part (the composition would name it and close with 1).
  await send('nestpdf', base);
  assert.equal(judges.qpdfCheck(nested), null);
  host.assertPlacements(nested, road.placed, sheetGeometry());
  // One placed form per ordered copy.
  const wrappers = new Set(judges.drawnForms(nested).filter((n) => /^FmW?_/.test(n) && !/_L\d+$/.test(n)));
  assert.equal(wrappers.size, road.prenest.length, [...wrappers].join());
  const plain = judges.separations(nested, 72, tmp);
  assert.deepEqual(inkedPlates(plain), [...PROCESS, 'CutContour'].sort(), JSON.stringify(plain));
  assert.ok(!fs.existsSync(path.join(road.run, 'nested.layers.json')));
  road.plainSheet = path.join(road.run, 'plain_nested.pdf');
  fs.copyFileSync(nested, road.plainSheet);

  // Finished: the print PDF without its cut lines, the laser cut PDF with
  // them on the same page, the preview and the layer summary.
  await send('nestpdf-qv', { ...base, finalize: FINALIZE() });
  const cut = path.join(road.run, 'nested_cut.pdf');
  for (const f of [nested, cut]) assert.equal(judges.qpdfCheck(f), null);
  const print = judges.separations(nested, 72, tmp);
  assert.deepEqual(inkedPlates(print), PROCESS, JSON.stringify(print));
  host.assertPlacements(cut, road.placed, { ...sheetGeometry(), ink: 255 });
  const summary = JSON.parse(fs.readFileSync(path.join(road.run, 'nested.layers.json'), 'utf8'));
  assert.equal(summary.cut_mode, 'qv');
  assert.equal(summary.cut_pdf, 'nested_cut.pdf');
  assert.deepEqual(summary.pdfx4_issues, []);
  assert.deepEqual(summary.print_cut_separations, []);
  assert.ok(fs.existsSync(path.join(road.run, 'nested_cut_preview.svg')));
});

stage('nest_to_pdf', async () => {
  // The same placements as the bin nesting JSON: each part's page box by its
  // top-left corner, turned counterclockwise as the page is viewed.
  const json = host.binNesting(road.placed, road.jobs, road.pageMm, hot, { ...SHEET_MM, ratio: RATIO });
  fs.writeFileSync(path.join(road.run, `${road.nid}.json`), JSON.stringify(json, null, 2));
  await send('bins', { type: 'nest_to_pdf', uuid: road.nid, hotfolder_base: hot });
  const out = path.join(road.run, 'output');
  const pdfs = fs.readdirSync(out).filter((f) => f.endsWith('.pdf'));
  assert.equal(pdfs.length, 1, pdfs.join());
  assert.equal(judges.qpdfCheck(path.join(out, pdfs[0])), null);
  host.assertPlacements(path.join(out, pdfs[0]), road.placed, sheetGeometry());
});

stage('sticker_production_pdf', async () => {
  const output = path.join(hot, 'output', 'production.pdf');
  fs.mkdirSync(path.dirname(output), { recursive: true });
  const r = await send('production', {
    type: 'sticker_production_pdf', input: road.plainSheet, output, die_name: 'CutContour', kiss_name: 'PerfCutContour',
    output_profile: profileSelection(), srgb_profile_path: SRGB_PROFILE,
  });
  const line = r.messages.find((m) => 'ok' in m);
  assert.equal(line && line.ok, true, JSON.stringify(r.messages));
  assert.equal(judges.qpdfCheck(output), null);
  const sep = judges.separations(output, 72, tmp);
  // The die cuts on their spot plate, the artwork on the process plates.
  assert.deepEqual(inkedPlates(sep).filter((p) => !PROCESS.includes(p)), ['CutContour'], JSON.stringify(sep));
  for (const p of PROCESS) assert.ok(sep[p] > 0, p);
  host.assertPlacements(output, road.placed, { ...sheetGeometry(), ink: 250 }); // light cut colours
});

stage('add_spot_color', async () => {
  const [, job] = jobsOf('pdf')[0];
  const out = path.join(hot, 'output', 'spot.pdf');
  fs.mkdirSync(path.dirname(out), { recursive: true });
  await send('spot', {
    type: 'add_spot_color', input: queued(job.id, 'original.pdf'), output: out,
    layer_name: '칼선', spot_name: 'DieCut', cmyk_values: '0,1,1,0',
  });
  assert.equal(judges.qpdfCheck(out), null);
  const before = judges.separations(queued(job.id, 'original.pdf'), 72, tmp);
  const after = judges.separations(out, 72, tmp);
  // The cut line moves from its old spot plate to the new one; the artwork
  // stays on the process plates.
  assert.ok(before.CutContour > 100, JSON.stringify(before));
  assert.ok(!after.CutContour, JSON.stringify(after));
  assert.ok(Math.abs(after.DieCut - before.CutContour) < 0.05 * before.CutContour, JSON.stringify({ before, after }));
  for (const plate of ['Cyan', 'Magenta', 'Yellow', 'Black']) assert.equal(after[plate], before[plate], plate);
});
