'use strict';
// Parts and bins of the placement tests and benchmarks, with their no-fit
// polygons computed by calculateNFP once per pair of shapes.
const addon = require('../..');
const { rect } = require('./geometry');

const poly = (pts) => pts.map(([x, y]) => ({ x, y }));

// Concave and convex shapes of real sticker and keyring outlines' kinds.
const SHAPES = {
  L: poly([[0, 0], [80, 0], [80, 25], [25, 25], [25, 70], [0, 70]]),
  T: poly([[0, 50], [0, 75], [90, 75], [90, 50], [57, 50], [57, 0], [33, 0], [33, 50]]),
  U: poly([[0, 0], [70, 0], [70, 60], [50, 60], [50, 20], [20, 20], [20, 60], [0, 60]]),
  star: Array.from({ length: 10 }, (_, i) => {
    const a = (i / 10) * 2 * Math.PI;
    const r = i % 2 ? 20 : 45;
    return { x: 45 + r * Math.cos(a), y: 45 + r * Math.sin(a) };
  }),
  triangle: poly([[0, 0], [100, 0], [40, 60]]),
  plate: poly([[0, 0], [110, 0], [110, 45], [0, 45]]),
};

// `count` parts cycling through the shapes; ids in order, source = shape name.
function mixedParts(count, names = Object.keys(SHAPES)) {
  return Array.from({ length: count }, (_, i) => {
    const name = names[i % names.length];
    return { id: i, rotation: 0, source: name, polygon: SHAPES[name] };
  });
}

// One cache entry per ordered pair of parts; no-fit polygons shared per pair of shapes and rotations.
function nfpCacheFor(parts, calculate = addon.calculateNFP) {
  const byShapes = new Map();
  const cache = [];
  for (const A of parts) {
    for (const B of parts) {
      const key = `${A.source}@${A.rotation}|${B.source}@${B.rotation}`;
      if (!byShapes.has(key)) byShapes.set(key, calculate({ A: A.polygon, B: B.polygon }));
      cache.push({ A: A.id, B: B.id, Arotation: A.rotation, Brotation: B.rotation, nfp: byShapes.get(key) });
    }
  }
  return cache;
}

const SHEET = rect(0, 0, 1000, 700);
const SHEET_HOLES = [rect(300, 200, 420, 330), rect(650, 450, 760, 560), poly([[0, 600], [120, 700], [0, 700]])];

module.exports = { SHAPES, mixedParts, nfpCacheFor, SHEET, SHEET_HOLES };
