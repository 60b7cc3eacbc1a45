'use strict';
// Independent judges of the road's outputs: qpdf, Poppler's pdftoppm and
// Ghostscript's tiffsep, run as programs; their images read here.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

function qpdfCheck(file) {
  try {
    execFileSync('qpdf', ['--check', file], { stdio: 'pipe' });
    return null;
  } catch (e) {
    // 3: warnings only; anything else is a damaged file.
    if (e.status === 3) return null;
    return `${file}: ${e.stdout}${e.stderr}`;
  }
}

// An uncompressed 8-bit TIFF (tiffsep's plates with -sCompression=none, or
// pdftoppm's gray output) as { width, height, channels, data }.
function readTiff(file) {
  const b = fs.readFileSync(file);
  const le = b.toString('latin1', 0, 2) === 'II';
  const u16 = (o) => (le ? b.readUInt16LE(o) : b.readUInt16BE(o));
  const u32 = (o) => (le ? b.readUInt32LE(o) : b.readUInt32BE(o));
  const ifd = u32(4);
  const tags = {};
  for (let i = 0; i < u16(ifd); ++i) {
    const e = ifd + 2 + 12 * i;
    const type = u16(e + 2);
    const count = u32(e + 4);
    const size = type === 3 ? 2 : 4;
    const at = count * size > 4 ? u32(e + 8) : e + 8;
    const values = [];
    for (let k = 0; k < count; ++k) values.push(type === 3 ? u16(at + 2 * k) : u32(at + 4 * k));
    tags[u16(e)] = values;
  }
  if ((tags[259] || [1])[0] !== 1) throw new Error(`${file}: compressed TIFF`);
  const width = tags[256][0];
  const height = tags[257][0];
  const channels = (tags[277] || [1])[0];
  const data = Buffer.concat(tags[273].map((o, i) => b.subarray(o, o + tags[279][i])));
  return { width, height, channels, data };
}

// The plates of a PDF's first page by Ghostscript's tiffsep at `dpi`:
// plate name ("Cyan", ..., a spot name) → number of inked pixels.
function separations(pdf, dpi, workDir) {
  const dir = fs.mkdtempSync(path.join(workDir, 'sep-'));
  execFileSync('gs', ['-q', '-dBATCH', '-dNOPAUSE', '-dSAFER', '-sDEVICE=tiffsep', '-sCompression=none',
    `-r${dpi}`, '-dFirstPage=1', '-dLastPage=1', `-sOutputFile=${path.join(dir, 'p.tif')}`, pdf], { stdio: 'pipe' });
  const inked = {};
  for (const f of fs.readdirSync(dir)) {
    const m = /^p\((.+)\)\.tif$/.exec(f);
    if (!m) continue;
    const img = readTiff(path.join(dir, f));
    let count = 0;
    // tiffsep plates: 0 is full ink, 255 no ink.
    for (const v of img.data) if (v < 250) ++count;
    inked[m[1]] = count;
  }
  fs.rmSync(dir, { recursive: true, force: true });
  return inked;
}

// A gray render of page 1 at `dpi` (Poppler): { width, height, data }.
function renderGray(pdf, dpi, workDir) {
  const base = path.join(fs.mkdtempSync(path.join(workDir, 'render-')), 'page');
  execFileSync('pdftoppm', ['-r', String(dpi), '-f', '1', '-l', '1', '-gray', '-tiff', '-singlefile', pdf, base], { stdio: 'pipe' });
  return readTiff(`${base}.tif`);
}

// The names of the forms a PDF's content streams draw (Do), uncompressed
// by qpdf's QDF mode.
function drawnForms(pdf) {
  const qdf = execFileSync('qpdf', ['--qdf', '--object-streams=disable', pdf, '-'], { maxBuffer: 1 << 28 }).toString('latin1');
  return [...qdf.matchAll(/\/([A-Za-z0-9_]+) Do\b/g)].map((m) => m[1]);
}

module.exports = { qpdfCheck, readTiff, separations, renderGray, drawnForms };
