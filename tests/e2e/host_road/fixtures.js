'use strict';
// The customer files of the road, written here: vector PDFs whose cut line
// is drawn on the "칼선" layer over process-colour artwork, and raster
// stickers (a dark object on a white ground) as PNG.
const zlib = require('node:zlib');

// --- PDF ---------------------------------------------------------------

// A PDF text string in UTF-16BE with its byte-order mark, as hex.
function pdfText(s) {
  const units = [0xfe, 0xff];
  for (const ch of s) {
    const c = ch.codePointAt(0);
    if (c > 0xffff) throw new Error('BMP only');
    units.push(c >> 8, c & 0xff);
  }
  return `<${Buffer.from(units).toString('hex').toUpperCase()}>`;
}

// Writes a PDF from object bodies (1-based numbers; a body is a string, or
// { dict, stream } for a stream whose data is deflated here).
function writePdf(objects) {
  const parts = [Buffer.from('%PDF-1.6\n%\xe2\xe3\xcf\xd3\n', 'latin1')];
  const offsets = [];
  let size = parts[0].length;
  objects.forEach((body, i) => {
    offsets.push(size);
    let chunk;
    if (typeof body === 'string') {
      chunk = Buffer.from(`${i + 1} 0 obj\n${body}\nendobj\n`, 'latin1');
    } else {
      const data = zlib.deflateSync(Buffer.from(body.stream, 'latin1'));
      chunk = Buffer.concat([
        Buffer.from(`${i + 1} 0 obj\n<< ${body.dict} /Filter /FlateDecode /Length ${data.length} >>\nstream\n`, 'latin1'),
        data,
        Buffer.from('\nendstream\nendobj\n', 'latin1'),
      ]);
    }
    parts.push(chunk);
    size += chunk.length;
  });
  const xref = [`xref\n0 ${objects.length + 1}\n`, '0000000000 65535 f \n',
    ...offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`)].join('');
  parts.push(Buffer.from(`${xref}trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${size}\n%%EOF\n`, 'latin1'));
  return Buffer.concat(parts);
}

const n = (v) => (Math.round(v * 1000) / 1000).toString();

// Path operators of a closed outline given as cubic segments
// [[x0,y0],[c1],[c2],[x1,y1]] or line points, in PDF user space.
function cubicPath(segments) {
  const [s] = segments;
  let out = `${n(s[0][0])} ${n(s[0][1])} m\n`;
  for (const seg of segments) {
    if (seg.length === 4) out += `${seg.slice(1).map(([x, y]) => `${n(x)} ${n(y)}`).join(' ')} c\n`;
    else out += `${n(seg[1][0])} ${n(seg[1][1])} l\n`;
  }
  return `${out}h\n`;
}

// A rounded rectangle (x, y lower-left, w, h, corner radius r) as segments.
function roundedRect(x, y, w, h, r) {
  const k = 0.5523 * r;
  return [
    [[x + r, y], [x + w - r, y]],
    [[x + w - r, y], [x + w - r + k, y], [x + w, y + r - k], [x + w, y + r]],
    [[x + w, y + r], [x + w, y + h - r]],
    [[x + w, y + h - r], [x + w, y + h - r + k], [x + w - r + k, y + h], [x + w - r, y + h]],
    [[x + w - r, y + h], [x + r, y + h]],
    [[x + r, y + h], [x + r - k, y + h], [x, y + h - r + k], [x, y + h - r]],
    [[x, y + h - r], [x, y + r]],
    [[x, y + r], [x, y + r - k], [x + r - k, y], [x + r, y]],
  ];
}

// An ellipse centred on (cx, cy) as four cubic segments.
function ellipse(cx, cy, rx, ry) {
  const kx = 0.5523 * rx;
  const ky = 0.5523 * ry;
  return [
    [[cx + rx, cy], [cx + rx, cy + ky], [cx + kx, cy + ry], [cx, cy + ry]],
    [[cx, cy + ry], [cx - kx, cy + ry], [cx - rx, cy + ky], [cx - rx, cy]],
    [[cx - rx, cy], [cx - rx, cy - ky], [cx - kx, cy - ry], [cx, cy - ry]],
    [[cx, cy - ry], [cx + kx, cy - ry], [cx + rx, cy - ky], [cx + rx, cy]],
  ];
}

// A closed polygon as line segments.
function polygon(points) {
  return points.map((p, i) => [p, points[(i + 1) % points.length]]);
}

// One page: artwork filled and outlined in process CMYK on the "Artwork"
// layer (a stroke-only line there would count as a kiss cut), the cut
// line stroked in the spot colour "CutContour" on the "칼선" layer, as design
// programs export them (property names /MC0, /MC1).
function pageContent(art, cut) {
  return `/OC /MC1 BDC\nq 0.1 0.6 0.9 0 k 0 0 0 1 K 0.7 w\n${cubicPath(art)}B\nQ\nEMC\n` +
    `/OC /MC0 BDC\nq /CS0 CS 1 SCN 0.5 w\n${cubicPath(cut)}S\nQ\nEMC\n`;
}

// A vector job PDF: pages of { w, h, rotate, art, cut }.
function vectorPdf(pages) {
  const objs = [];
  const pageRefs = pages.map((_, i) => `${5 + 2 * i} 0 R`);
  objs.push(`<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [3 0 R 4 0 R] /D << /Order [4 0 R 3 0 R] /ON [3 0 R 4 0 R] >> >> >>`);
  objs.push(`<< /Type /Pages /Kids [${pageRefs.join(' ')}] /Count ${pages.length} >>`);
  objs.push(`<< /Type /OCG /Name ${pdfText('칼선')} >>`);
  objs.push('<< /Type /OCG /Name (Artwork) >>');
  const cutSpace = 5 + 2 * pages.length;
  pages.forEach((p, i) => {
    const rotate = p.rotate ? ` /Rotate ${p.rotate}` : '';
    objs.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${n(p.w)} ${n(p.h)}]${rotate} ` +
      `/Resources << /Properties << /MC0 3 0 R /MC1 4 0 R >> /ColorSpace << /CS0 ${cutSpace} 0 R >> >> ` +
      `/Contents ${6 + 2 * i} 0 R >>`);
    objs.push({ dict: '', stream: pageContent(p.art, p.cut) });
  });
  objs.push('[/Separation /CutContour /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>]');
  return writePdf(objs);
}

// --- PNG ---------------------------------------------------------------

const CRC_TABLE = Array.from({ length: 256 }, (_, i) => {
  let c = i;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}

// An RGB PNG of w x h whose pixel colour is `colour(x, y)` ([r, g, b]).
function png(w, h, colour) {
  const raw = Buffer.alloc((3 * w + 1) * h);
  for (let y = 0; y < h; ++y) {
    raw[y * (3 * w + 1)] = 0;
    for (let x = 0; x < w; ++x) {
      const [r, g, b] = colour(x, y);
      const o = y * (3 * w + 1) + 1 + 3 * x;
      raw[o] = r; raw[o + 1] = g; raw[o + 2] = b;
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8; ihdr[9] = 2; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// A sticker photo: a dark object (union of ellipses) with a coloured
// stripe, on a white ground with a little noise.
function stickerPng(w, h, blobs) {
  let seed = 7;
  const noise = () => { seed = (seed * 1103515245 + 12345) & 0x7fffffff; return seed % 9; };
  return png(w, h, (x, y) => {
    const inside = blobs.some(([cx, cy, rx, ry]) => ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1);
    if (!inside) return [250 - noise(), 250 - noise(), 250 - noise()];
    return (y % 24) < 6 ? [40, 30, 120] : [30, 25, 20];
  });
}

// The customer files of the road: one set of three PDFs and two stickers,
// or `sets` of them (the benchmark), each set a little larger than the last.
function roadFiles(sets = 1) {
  if (sets > 1) {
    const all = { vector: [], raster: [] };
    for (let i = 0; i < sets; ++i) {
      const one = roadFiles(1, 1 + 0.04 * (i % 6));
      for (const kind of ['vector', 'raster']) {
        for (const f of one[kind]) all[kind].push({ ...f, name: `${i}-${f.name}` });
      }
    }
    return all;
  }
  const mm = (72 / 25.4) * (arguments[1] || 1);
  return {
    vector: [
      // A keyring tag: the cut line 8 pt inside the page on every side.
      {
        name: '키링_tag.pdf',
        bytes: vectorPdf([{
          w: 40 * mm, h: 28 * mm,
          art: roundedRect(12, 12, 40 * mm - 24, 28 * mm - 24, 10),
          cut: roundedRect(8, 8, 40 * mm - 16, 28 * mm - 16, 12),
        }]),
      },
      // An oval badge on a page turned by /Rotate 90, the cut line off centre.
      {
        name: 'badge-rotated.pdf',
        bytes: vectorPdf([{
          w: 30 * mm, h: 45 * mm, rotate: 90,
          art: ellipse(15 * mm + 2, 22 * mm, 12 * mm, 18 * mm),
          cut: ellipse(15 * mm + 3, 22 * mm + 1, 13.5 * mm, 19.5 * mm),
        }]),
      },
      // Two pages; the first (a hexagon) is the one that is cut.
      {
        name: 'hex-two-pages.pdf',
        bytes: vectorPdf([0, 1].map((k) => {
          const r = (k ? 14 : 16) * mm;
          const c = 18 * mm;
          const hex = Array.from({ length: 6 }, (_, i) => [c + r * Math.cos(i * Math.PI / 3), c + r * Math.sin(i * Math.PI / 3)]);
          const inner = hex.map(([x, y]) => [c + 0.8 * (x - c), c + 0.8 * (y - c)]);
          return { w: 36 * mm, h: 36 * mm, art: polygon(inner), cut: polygon(hex) };
        })),
      },
    ],
    raster: [
      { name: 'cat.png', qty: 3, origin: 'shop', bytes: stickerPng(220, 170, [[100, 95, 70, 55], [150, 50, 30, 28], [60, 50, 26, 26]]) },
      { name: 'Star Sticker.png', qty: 2, bytes: stickerPng(180, 180, [[90, 90, 62, 40], [90, 90, 40, 62]]) },
    ],
  };
}

module.exports = { roadFiles, vectorPdf, stickerPng, png, writePdf };
