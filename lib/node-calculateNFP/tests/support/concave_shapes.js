'use strict';
// Seeded concave outlines of the kinds a sticker shop nests (blobs, stars, U
// and L shapes, 64 to 256 points) and irregular sheets (a wavy blob, a sheet
// with a slot cut in from its top edge).
const { random } = require('./geometry');

// Points spaced along a closed polyline until there are `count` of them.
function densify(corners, count) {
  const lengths = corners.map((p, i) => {
    const q = corners[(i + 1) % corners.length];
    return Math.hypot(q.x - p.x, q.y - p.y);
  });
  const total = lengths.reduce((a, b) => a + b, 0);
  const out = [];
  corners.forEach((p, i) => {
    const q = corners[(i + 1) % corners.length];
    const n = Math.max(1, Math.round((lengths[i] / total) * count));
    for (let k = 0; k < n; k++) out.push({ x: p.x + ((q.x - p.x) * k) / n, y: p.y + ((q.y - p.y) * k) / n });
  });
  return out;
}

function blob(rnd, count, radius) {
  const waves = [2, 3, 4, 5].map((k) => ({ k, a: rnd() * 0.12, phase: rnd() * 2 * Math.PI }));
  return Array.from({ length: count }, (_, i) => {
    const t = (i / count) * 2 * Math.PI;
    const r = radius * (1 + waves.reduce((s, w) => s + w.a * Math.sin(w.k * t + w.phase), 0));
    return { x: radius * 1.6 + r * Math.cos(t), y: radius * 1.6 + r * Math.sin(t) };
  });
}

function star(rnd, count, radius) {
  const arms = 5 + Math.floor(rnd() * 4);
  const inner = radius * (0.45 + rnd() * 0.2);
  const corners = Array.from({ length: 2 * arms }, (_, i) => {
    const t = (i / (2 * arms)) * 2 * Math.PI;
    const r = i % 2 ? inner : radius;
    return { x: radius + r * Math.cos(t), y: radius + r * Math.sin(t) };
  });
  return densify(corners, count);
}

function uShape(rnd, count, size) {
  const w = size * (0.9 + rnd() * 0.3);
  const h = size * (0.8 + rnd() * 0.3);
  const t = size * (0.25 + rnd() * 0.1);
  return densify([
    { x: 0, y: 0 }, { x: w, y: 0 }, { x: w, y: h }, { x: w - t, y: h },
    { x: w - t, y: t }, { x: t, y: t }, { x: t, y: h }, { x: 0, y: h },
  ], count);
}

function lShape(rnd, count, size) {
  const w = size * (0.9 + rnd() * 0.3);
  const h = size * (0.9 + rnd() * 0.3);
  const t = size * (0.3 + rnd() * 0.1);
  return densify([{ x: 0, y: 0 }, { x: w, y: 0 }, { x: w, y: t }, { x: t, y: t }, { x: t, y: h }, { x: 0, y: h }], count);
}

const KINDS = { blob, star, U: uShape, L: lShape };
const COUNTS = [64, 96, 128, 256];

// `count` outlines cycling through the four kinds, sizes 30 to 50.
function concaveShapes(seed, count, counts = COUNTS) {
  const rnd = random(seed);
  const names = Object.keys(KINDS);
  return Array.from({ length: count }, (_, i) => {
    const kind = names[i % names.length];
    const points = counts[Math.floor(rnd() * counts.length)];
    const size = 30 + rnd() * 20;
    return { kind, polygon: KINDS[kind](rnd, points, kind === 'blob' || kind === 'star' ? size / 2 : size) };
  });
}

// `count` wavy blobs of `points` points, sizes 30 to 50.
function blobs(seed, count, points) {
  const rnd = random(seed);
  return Array.from({ length: count }, () => blob(rnd, points, (30 + rnd() * 20) / 2));
}

// The outline turned by whole degrees, as the placers receive a part.
function rotated(polygon, degrees) {
  const a = (degrees * Math.PI) / 180;
  const c = Math.cos(a);
  const s = Math.sin(a);
  return polygon.map((p) => ({ x: c * p.x - s * p.y, y: s * p.x + c * p.y }));
}

// A wavy sheet of 240 points about 2 r across.
function blobSheet(seed, r = 300) {
  const rnd = random(seed);
  const waves = [3, 5, 7].map((k) => ({ k, a: 0.04 + rnd() * 0.05, phase: rnd() * 2 * Math.PI }));
  return Array.from({ length: 240 }, (_, i) => {
    const t = (i / 240) * 2 * Math.PI;
    const rr = r * (1 + waves.reduce((s, w) => s + w.a * Math.sin(w.k * t + w.phase), 0));
    return { x: r * 1.3 + rr * Math.cos(t), y: r * 1.3 + rr * Math.sin(t) };
  });
}

// A w × h sheet with a `slot`-wide cut from its top edge down to 40% of its height.
function slottedSheet(w = 500, h = 320, slot = 20) {
  const x0 = w / 2 - slot / 2;
  const x1 = w / 2 + slot / 2;
  const bottom = h * 0.4;
  return [
    { x: 0, y: 0 }, { x: w, y: 0 }, { x: w, y: h }, { x: x1, y: h },
    { x: x1, y: bottom }, { x: x0, y: bottom }, { x: x0, y: h }, { x: 0, y: h },
  ];
}

module.exports = { concaveShapes, blobs, rotated, blobSheet, slottedSheet, densify };
