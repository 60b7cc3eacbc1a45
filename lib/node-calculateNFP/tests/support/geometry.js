'use strict';
// An independent judge of the add-on's geometry, written only from textbook
// methods (shoelace areas, ear clipping, Sutherland-Hodgman clipping against
// convex pieces) so that it shares no code with what it checks.

function area(ring) {
  let s = 0;
  for (let i = 0, n = ring.length; i < n; i++) {
    const p = ring[i];
    const q = ring[(i + 1) % n];
    s += p.x * q.y - q.x * p.y;
  }
  return s / 2;
}

function cross(o, a, b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Drops repeated and collinear points and turns the ring counter-clockwise.
function cleanRing(ring) {
  let pts = ring.map((p) => ({ x: p.x, y: p.y }));
  let changed = true;
  while (changed && pts.length >= 3) {
    changed = false;
    const scale = Math.max(1, ...pts.map((p) => Math.max(Math.abs(p.x), Math.abs(p.y))));
    for (let i = 0; i < pts.length && pts.length >= 3; i++) {
      const a = pts[(i + pts.length - 1) % pts.length];
      const b = pts[i];
      const c = pts[(i + 1) % pts.length];
      const same = Math.abs(a.x - b.x) + Math.abs(a.y - b.y) <= 1e-12 * scale;
      if (same || Math.abs(cross(a, b, c)) <= 1e-12 * scale * scale) {
        pts.splice(i, 1);
        changed = true;
        i--;
      }
    }
  }
  if (pts.length < 3) return [];
  if (area(pts) < 0) pts.reverse();
  return pts;
}

function pointInTriangle(p, a, b, c) {
  return cross(a, b, p) >= 0 && cross(b, c, p) >= 0 && cross(c, a, p) >= 0;
}

// Ear clipping of a simple polygon into counter-clockwise triangles.
function triangulate(ring) {
  const pts = cleanRing(ring);
  const triangles = [];
  const idx = pts.map((_, i) => i);
  let guard = 0;
  while (idx.length > 3 && guard++ < 100000) {
    let clipped = false;
    for (let k = 0; k < idx.length; k++) {
      const a = pts[idx[(k + idx.length - 1) % idx.length]];
      const b = pts[idx[k]];
      const c = pts[idx[(k + 1) % idx.length]];
      if (cross(a, b, c) <= 0) continue;
      let blocked = false;
      for (const j of idx) {
        const p = pts[j];
        if (p === a || p === b || p === c) continue;
        if (pointInTriangle(p, a, b, c)) { blocked = true; break; }
      }
      if (blocked) continue;
      triangles.push([a, b, c]);
      idx.splice(k, 1);
      clipped = true;
      break;
    }
    if (!clipped) break; // not simple: what is left is dropped
  }
  if (idx.length === 3) triangles.push(idx.map((i) => pts[i]));
  return triangles;
}

// Sutherland-Hodgman: any simple subject against a convex counter-clockwise clip.
function clipConvex(subject, clip) {
  let out = subject;
  for (let i = 0; i < clip.length && out.length; i++) {
    const a = clip[i];
    const b = clip[(i + 1) % clip.length];
    const input = out;
    out = [];
    for (let k = 0; k < input.length; k++) {
      const p = input[k];
      const q = input[(k + 1) % input.length];
      const pIn = cross(a, b, p) >= 0;
      const qIn = cross(a, b, q) >= 0;
      if (pIn) out.push(p);
      if (pIn !== qIn) {
        const t = cross(a, b, p) / (cross(a, b, p) - cross(a, b, q));
        out.push({ x: p.x + t * (q.x - p.x), y: p.y + t * (q.y - p.y) });
      }
    }
  }
  return out;
}

function box(ring) {
  const b = { minX: Infinity, minY: Infinity, maxX: -Infinity, maxY: -Infinity };
  for (const p of ring) {
    b.minX = Math.min(b.minX, p.x); b.maxX = Math.max(b.maxX, p.x);
    b.minY = Math.min(b.minY, p.y); b.maxY = Math.max(b.maxY, p.y);
  }
  return b;
}

// Area of the intersection of two simple polygons (either winding).
function intersectionArea(p, q) {
  const bp = box(p);
  const bq = box(q);
  if (bp.minX >= bq.maxX || bq.minX >= bp.maxX || bp.minY >= bq.maxY || bq.minY >= bp.maxY) return 0;
  const subject = cleanRing(p);
  let sum = 0;
  for (const t of triangulate(q)) sum += Math.abs(area(clipConvex(subject, t)));
  return sum;
}

// |X| + |Y| - 2 |X ∩ Y| of two simple polygons.
function symmetricDifferenceArea(p, q) {
  return Math.abs(area(p)) + Math.abs(area(q)) - 2 * intersectionArea(p, q);
}

// Even-odd containment over an outline and its holes.
function insideRegion(x, y, outline, holes = []) {
  const inRing = (ring) => {
    let inside = false;
    for (let i = 0, j = ring.length - 1; i < ring.length; j = i++) {
      const a = ring[i];
      const b = ring[j];
      if ((a.y > y) !== (b.y > y) && x < ((b.x - a.x) * (y - a.y)) / (b.y - a.y) + a.x) inside = !inside;
    }
    return inside;
  };
  return inRing(outline) && !holes.some(inRing);
}

function distanceToRing(x, y, ring) {
  let best = Infinity;
  for (let i = 0; i < ring.length; i++) {
    const a = ring[i];
    const b = ring[(i + 1) % ring.length];
    const dx = b.x - a.x;
    const dy = b.y - a.y;
    const l = dx * dx + dy * dy;
    const t = l === 0 ? 0 : Math.max(0, Math.min(1, ((x - a.x) * dx + (y - a.y) * dy) / l));
    best = Math.min(best, Math.hypot(x - (a.x + t * dx), y - (a.y + t * dy)));
  }
  return best;
}

const translate = (ring, dx, dy) => ring.map((p) => ({ x: p.x + dx, y: p.y + dy }));

// Smallest distance between the boundaries of two polygons that do not cross.
function boundaryGap(p, q) {
  let best = Infinity;
  for (const v of p) best = Math.min(best, distanceToRing(v.x, v.y, q));
  for (const v of q) best = Math.min(best, distanceToRing(v.x, v.y, p));
  return best;
}

// True when the boxes of the two rings lie at least `d` apart on one axis.
function boxesApart(p, q, d) {
  const a = box(p);
  const b = box(q);
  return a.minX - b.maxX >= d || b.minX - a.maxX >= d || a.minY - b.maxY >= d || b.minY - a.maxY >= d;
}

// Checks a finished layout: parts (already moved to their places) pairwise
// apart, each inside the bin and clear of every bin hole, all within `tol`
// of area, and with `minGap` set, no two parts closer than that (less `tol`).
// Returns the list of faults found (empty when the layout is sound).
function checkPlacement({ bin, holes = [], parts, tol = 1e-6, minGap = 0 }) {
  const faults = [];
  for (let i = 0; i < parts.length; i++) {
    const a = Math.abs(area(parts[i]));
    const outside = a - intersectionArea(parts[i], bin);
    if (outside > tol) faults.push(`part ${i} lies ${outside} outside the bin`);
    holes.forEach((h, k) => {
      const inHole = intersectionArea(parts[i], h);
      if (inHole > tol) faults.push(`part ${i} covers ${inHole} of hole ${k}`);
    });
    for (let j = i + 1; j < parts.length; j++) {
      const overlap = intersectionArea(parts[i], parts[j]);
      if (overlap > tol) faults.push(`parts ${i} and ${j} overlap by ${overlap}`);
      else if (minGap > 0 && !boxesApart(parts[i], parts[j], minGap)) {
        const gap = boundaryGap(parts[i], parts[j]);
        if (gap < minGap - tol) faults.push(`parts ${i} and ${j} are ${gap} apart`);
      }
    }
  }
  return faults;
}

// Seeded generator, so that a failing table can be replayed.
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const rect = (x0, y0, x1, y1) => [{ x: x0, y: y0 }, { x: x1, y: y0 }, { x: x1, y: y1 }, { x: x0, y: y1 }];

function withChildren(outline, children) {
  const polygon = outline.slice();
  polygon.children = children;
  return polygon;
}

module.exports = {
  area, box, cleanRing, triangulate, intersectionArea, symmetricDifferenceArea, insideRegion,
  distanceToRing, boundaryGap, translate, checkPlacement, random, rect, withChildren,
};
