'use strict';
// The host's own part of the road: reading the nesting input, nesting the
// parts with the add-on, writing nested_result.svg, and the judge of where
// the sheet PDF put each cut line.
const fs = require('node:fs');
const judges = require('./judges');

const rect = (x0, y0, x1, y1) => [{ x: x0, y: y0 }, { x: x1, y: y0 }, { x: x1, y: y1 }, { x: x0, y: y1 }];

// How far the registration marks reach into the content area from each of
// its corners along both edges, in mm, for the composition's mark settings
// (the sheet's padding included): a circle mark's centre lies mark_margin +
// mark_radius + padding / 2 in from the sheet's edges and its ink reaches a
// further radius (the larger of the two sets, which share the centre); an L
// mark's arms run from its margin (+ padding / 2) to the arm length beyond.
// The content area starts `padding` in.
function markReachMm({ padding, markType = 'circle', markMargin = 2, markRadius = 2.5, markRadius2 = 0,
  lLength = 20, lMargin = 15 }) {
  const reach = markType === 'L' ? lMargin + lLength + padding / 2
    : markMargin + markRadius + Math.max(markRadius, markRadius2) + padding / 2;
  return Math.max(0, reach - padding);
}

// The nesting bin: the content area (w x h units) with a `c` x `c` square
// cut out of each corner, where the marks are printed over the sheet.
function markFreeBin(w, h, c) {
  if (!(c > 0)) return rect(0, 0, w, h);
  return [{ x: c, y: 0 }, { x: w - c, y: 0 }, { x: w - c, y: c }, { x: w, y: c }, { x: w, y: h - c },
    { x: w - c, y: h - c }, { x: w - c, y: h }, { x: c, y: h }, { x: c, y: h - c }, { x: 0, y: h - c },
    { x: 0, y: c }, { x: c, y: c }];
}

const attr = (tag, name) => {
  const m = new RegExp(`\\s${name}="([^"]*)"`).exec(tag);
  return m ? m[1] : null;
};

function parsePoints(text) {
  const nums = text.trim().split(/[\s,]+/).map(Number);
  const pts = [];
  for (let i = 0; i + 1 < nums.length; i += 2) pts.push({ x: nums[i], y: nums[i + 1] });
  return pts;
}

// The pre-nesting SVG's polygons with the job each copy stands for.
function readPreNesting(svgFile, copiesFile) {
  const origin = new Map();
  if (fs.existsSync(copiesFile)) {
    for (const c of JSON.parse(fs.readFileSync(copiesFile, 'utf8'))) origin.set(c.new_id, c.origin_id);
  }
  const out = [];
  for (const m of fs.readFileSync(svgFile, 'utf8').matchAll(/<polygon\b[^>]*>/g)) {
    const id = attr(m[0], 'id');
    out.push({ id, origin: origin.get(id) || id, points: parsePoints(attr(m[0], 'points')) });
  }
  return out;
}

function bounds(pts) {
  const xs = pts.map((p) => p.x);
  const ys = pts.map((p) => p.y);
  return { minX: Math.min(...xs), minY: Math.min(...ys), maxX: Math.max(...xs), maxY: Math.max(...ys) };
}

// Turned clockwise on the y-down sheet by `deg` (the SVG sense), moved so
// that its box starts at the origin; an explicit closing point is dropped.
function normalised(points, deg) {
  let pts = points.slice();
  const [first, last] = [pts[0], pts.at(-1)];
  if (pts.length > 1 && first.x === last.x && first.y === last.y) pts.pop();
  const a = (deg * Math.PI) / 180;
  const [c, s] = [Math.round(Math.cos(a) * 1e12) / 1e12, Math.round(Math.sin(a) * 1e12) / 1e12];
  pts = pts.map(({ x, y }) => ({ x: x * c - y * s, y: x * s + y * c }));
  const b = bounds(pts);
  return pts.map(({ x, y }) => ({ x: x - b.minX, y: y - b.minY }));
}

// Douglas-Peucker on a closed ring (the vertices kept are the outline's own).
function simplify(pts, eps) {
  const ring = [...pts, pts[0]];
  const keep = new Array(ring.length).fill(false);
  const dist = (p, a, b) => Math.abs((b.x - a.x) * (a.y - p.y) - (a.x - p.x) * (b.y - a.y)) / (Math.hypot(b.x - a.x, b.y - a.y) || 1);
  // The ring is split at its first point and the vertex farthest from it.
  let split = 1;
  const d0 = (k) => Math.hypot(ring[k].x - ring[0].x, ring[k].y - ring[0].y);
  for (let k = 1; k < pts.length; ++k) if (d0(k) > d0(split)) split = k;
  keep[0] = keep[split] = keep[ring.length - 1] = true;
  const stack = [[0, split], [split, ring.length - 1]];
  while (stack.length) {
    const [i, j] = stack.pop();
    let best = -1;
    let at = -1;
    for (let k = i + 1; k < j; ++k) {
      const d = dist(ring[k], ring[i], ring[j]);
      if (d > best) { best = d; at = k; }
    }
    if (best > eps) { keep[at] = true; stack.push([i, at], [at, j]); }
  }
  return ring.slice(0, -1).filter((_, i) => keep[i]);
}

// The add-on's parts. The host nests a thinned copy of each outline (within
// `eps`, well inside the spacing) and places the outline itself by the same
// translation. The second copy of a job that is ordered more than once is
// turned by 90 degrees, so the sheet holds turned parts too; the job id is
// the shape key.
function nestingParts(prenest, eps) {
  const copies = new Map();
  return prenest.map((p, i) => {
    const k = copies.get(p.origin) || 0;
    copies.set(p.origin, k + 1);
    const rotation = k === 1 ? 90 : 0;
    const outline = normalised(p.points, rotation);
    return { id: i, rotation, source: p.origin, polygon: simplify(outline.slice(), eps), outline, copyId: p.id };
  });
}

// No-fit polygons for every ordered pair of parts, computed once per pair of
// shapes, as the host's nesting loop caches them.
function nfpCache(parts, calculateNFP) {
  const byShapes = new Map();
  const cache = [];
  for (const A of parts) {
    for (const B of parts) {
      const key = `${A.source}@${A.rotation}|${B.source}@${B.rotation}`;
      if (!byShapes.has(key)) byShapes.set(key, calculateNFP({ A: A.polygon, B: B.polygon }));
      cache.push({ A: A.id, B: B.id, Arotation: A.rotation, Brotation: B.rotation, nfp: byShapes.get(key) });
    }
  }
  return cache;
}

function placedParts(parts, result) {
  const byId = new Map(parts.map((p) => [p.id, p]));
  return result.placements.map((pl) => {
    const p = byId.get(pl.id);
    return { ...p, points: p.outline.map(({ x, y }) => ({ x: x + pl.x, y: y + pl.y })) };
  });
}

function segmentDistance(p, q, r, s) {
  const d = (a, b, c) => {
    const [vx, vy] = [c.x - b.x, c.y - b.y];
    const len = vx * vx + vy * vy;
    const t = len ? Math.max(0, Math.min(1, ((a.x - b.x) * vx + (a.y - b.y) * vy) / len)) : 0;
    return Math.hypot(a.x - b.x - t * vx, a.y - b.y - t * vy);
  };
  const cross = (a, b, c) => (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
  if (cross(p, q, r) * cross(p, q, s) < 0 && cross(r, s, p) * cross(r, s, q) < 0) return 0;
  return Math.min(d(p, r, s), d(q, r, s), d(r, p, q), d(s, p, q));
}

function inside(pt, poly) {
  let c = false;
  for (let i = 0, j = poly.length - 1; i < poly.length; j = i++) {
    const [a, b] = [poly[i], poly[j]];
    if ((a.y > pt.y) !== (b.y > pt.y) && pt.x < ((b.x - a.x) * (pt.y - a.y)) / (b.y - a.y) + a.x) c = !c;
  }
  return c;
}

// Pairs of placed parts that overlap or come closer than `gap`.
function overlaps(placed, gap) {
  const faults = [];
  for (let i = 0; i < placed.length; ++i) {
    for (let j = i + 1; j < placed.length; ++j) {
      const [A, B] = [placed[i].points, placed[j].points];
      let dmin = Infinity;
      for (let a = 0; a < A.length && dmin >= gap; ++a) {
        for (let b = 0; b < B.length && dmin >= gap; ++b) {
          dmin = Math.min(dmin, segmentDistance(A[a], A[(a + 1) % A.length], B[b], B[(b + 1) % B.length]));
        }
      }
      if (dmin < gap || inside(A[0], B) || inside(B[0], A)) faults.push([placed[i].copyId, placed[j].copyId, dmin]);
    }
  }
  return faults;
}

// Placed parts whose outline enters one of the bin's corner cut-outs.
function inMarkCorners(placed, w, h, c) {
  const corners = [rect(0, 0, c, c), rect(w - c, 0, w, c), rect(0, h - c, c, h), rect(w - c, h - c, w, h)];
  const faults = [];
  for (const p of placed) {
    for (const q of corners) {
      const strictly = (pt) => pt.x > q[0].x && pt.x < q[2].x && pt.y > q[0].y && pt.y < q[2].y;
      let hit = p.points.some(strictly) || q.some((pt) => inside(pt, p.points));
      for (let a = 0; !hit && a < p.points.length; ++a) {
        const [A, B] = [p.points[a], p.points[(a + 1) % p.points.length]];
        for (let b = 0; !hit && b < 4; ++b) {
          const [C, D] = [q[b], q[(b + 1) % 4]];
          const cross = (o, u, v) => (u.x - o.x) * (v.y - o.y) - (u.y - o.y) * (v.x - o.x);
          hit = cross(A, B, C) * cross(A, B, D) < 0 && cross(C, D, A) * cross(C, D, B) < 0;
        }
      }
      if (hit) faults.push(p.copyId);
    }
  }
  return faults;
}

const num = (v) => String(Math.round(v * 1e6) / 1e6);

// nested_result.svg as this host writes it: one pre-transformed polygon per
// placed part, in sheet units (10 pt), the viewBox the content area.
function nestedResultSvg(placed, content) {
  const lines = ['<?xml version="1.0" encoding="UTF-8"?>',
    `<svg xmlns="http://www.w3.org/2000/svg" version="1.1" viewBox="0 0 ${num(content.w)} ${num(content.h)}">`];
  for (const p of placed) {
    lines.push(`  <polygon data-uuid="${p.copyId}" data-rotation="${p.rotation}" points="` +
      `${p.points.map(({ x, y }) => `${num(x)},${num(y)}`).join(' ')}" fill="none" stroke="red" stroke-width="0.05"/>`);
  }
  lines.push('</svg>', '');
  return lines.join('\n');
}

// On a 150 dpi render of the sheet, a line is drawn within 2 px of each
// placed outline (its cut line) all the way round. `ink`: the gray level
// below which a pixel counts as drawn (a laser cut PDF's hairlines render
// light).
function assertPlacements(pdf, placed, { w, padding, ratio, workDir, ink = 160 }) {
  const dpi = 150;
  const img = judges.renderGray(pdf, dpi, workDir);
  const expectedW = Math.round((w / 25.4) * dpi);
  if (Math.abs(img.width - expectedW) > 1) throw new Error(`sheet render ${img.width} px wide, expected ${expectedW}`);
  const px = (u) => (((u / ratio) * 25.4) / 72 + padding) / 25.4 * dpi;
  const dark = (x, y, r) => {
    for (let dy = -r; dy <= r; ++dy) {
      for (let dx = -r; dx <= r; ++dx) {
        const [X, Y] = [Math.round(x + dx), Math.round(y + dy)];
        if (X >= 0 && Y >= 0 && X < img.width && Y < img.height && img.data[Y * img.width + X] < ink) return true;
      }
    }
    return false;
  };
  const faults = [];
  for (const p of placed) {
    let missing = 0;
    let samples = 0;
    const pts = p.points;
    for (let i = 0; i < pts.length; ++i) {
      const [a, b] = [pts[i], pts[(i + 1) % pts.length]];
      const steps = Math.max(1, Math.ceil(Math.hypot(px(b.x) - px(a.x), px(b.y) - px(a.y)) / 3));
      for (let k = 0; k < steps; ++k) {
        const t = k / steps;
        ++samples;
        if (!dark(px(a.x + t * (b.x - a.x)), px(a.y + t * (b.y - a.y)), 2)) ++missing;
      }
    }
    if (missing > 0.02 * samples) faults.push(`${p.copyId}: ${missing}/${samples} outline samples without a cut line within 2 px`);
  }
  if (faults.length) throw new Error(faults.join('\n'));
}

// The bin nesting JSON of the same placements (nest_to_pdf): one bin, each
// part's page box placed by the top-left corner of its turned box, `deg`
// counterclockwise as viewed (the nesting turns clockwise). The page box's
// corner is found from the cut line's box in the job's SVG metadata: on the
// customer's page where the metadata names that page, else centred with an
// equal margin (the sticker PDF is its cut line plus a small margin).
function binNesting(placed, jobs, pageMm, hot, { w, h, padding, ratio }) {
  const ptPerMm = 72 / 25.4;
  const byOrigin = new Map(Object.values(jobs).map((j) => [j.id, j]));
  const placements = placed.map((p) => {
    const job = byOrigin.get(p.source);
    const svg = fs.readFileSync(`${hot}/queued/${job.id}/derived/svg/${job.id}_flattened.svg`, 'utf8');
    const [, cx, cy, cw, ch] = /<contentBBox\s+x="([-\d.]+)"\s+y="([-\d.]+)"\s+width="([\d.]+)"\s+height="([\d.]+)"/.exec(svg).map(Number);
    const [, mw, mh] = /<pdf\s+width="([\d.]+)"\s+height="([\d.]+)"/.exec(svg).map(Number);
    const pw = pageMm[job.id].w * ptPerMm;
    const ph = pageMm[job.id].h * ptPerMm;
    const same = Math.abs(pw - mw) <= 1 && Math.abs(ph - mh) <= 1;
    const cut = same ? [cx, cy, cx + cw, cy + ch] : [(pw - cw) / 2, (ph - ch) / 2, (pw + cw) / 2, (ph + ch) / 2];
    const a = (p.rotation * Math.PI) / 180;
    const turned = (pts) => {
      const t = pts.map(([x, y]) => [x * Math.cos(a) - y * Math.sin(a), x * Math.sin(a) + y * Math.cos(a)]);
      return [Math.min(...t.map((q) => q[0])), Math.min(...t.map((q) => q[1]))];
    };
    const [px, py] = turned([[0, 0], [pw, 0], [pw, ph], [0, ph]]);
    const [qx, qy] = turned([[cut[0], cut[1]], [cut[2], cut[1]], [cut[2], cut[3]], [cut[0], cut[3]]]);
    const b = bounds(p.points);
    // Units of the sheet: 10 pt; the page box corner lies (q - p) before the cut line's.
    return {
      x: b.minX - (qx - px) * ratio, y: b.minY - (qy - py) * ratio, deg: -p.rotation,
      sourceMetadata: { job_id: job.id },
    };
  });
  return {
    board_mm: { w, h }, sheet_units: { w: w * ptPerMm * ratio, h: h * ptPerMm * ratio }, anchor: 'top-left',
    board_offset_mm: { x: padding, y: padding }, job_id: 'sheet', bins: { 1: placements },
  };
}

module.exports = {
  rect, markReachMm, markFreeBin, inMarkCorners, readPreNesting, nestingParts, nfpCache, placedParts, overlaps, nestedResultSvg, assertPlacements, binNesting, bounds,
};
