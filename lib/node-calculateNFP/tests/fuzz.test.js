'use strict';
// Random and degenerate polygons: every polygon function must answer with
// well-formed polygons or throw an Error; nothing may take the process down.
const test = require('node:test');
const assert = require('node:assert/strict');
const addon = require('..');
const { random, rect, withChildren } = require('./support/geometry');

const degenerate = {
  collinear: [{ x: 0, y: 0 }, { x: 5, y: 0 }, { x: 10, y: 0 }],
  'zero area': [{ x: 0, y: 0 }, { x: 4, y: 4 }, { x: 8, y: 8 }, { x: 4, y: 4 }],
  'one point thrice': [{ x: 3, y: 3 }, { x: 3, y: 3 }, { x: 3, y: 3 }],
  'duplicate points': [{ x: 0, y: 0 }, { x: 0, y: 0 }, { x: 6, y: 0 }, { x: 6, y: 0 }, { x: 6, y: 6 }, { x: 0, y: 6 }, { x: 0, y: 0 }],
  'self-touching': [{ x: 0, y: 0 }, { x: 10, y: 0 }, { x: 5, y: 5 }, { x: 10, y: 10 }, { x: 0, y: 10 }, { x: 5, y: 5 }],
  bowtie: [{ x: 0, y: 0 }, { x: 10, y: 10 }, { x: 10, y: 0 }, { x: 0, y: 10 }],
  spike: [{ x: 0, y: 0 }, { x: 10, y: 0 }, { x: 10, y: 5 }, { x: 30, y: 5 }, { x: 10, y: 5 }, { x: 10, y: 10 }, { x: 0, y: 10 }],
  tiny: rect(0, 0, 1e-9, 1e-9),
  huge: rect(-1e9, -1e9, 1e9, 1e9),
  'far away': rect(9e9, 9e9, 9e9 + 1, 9e9 + 1),
  'hole outside': withChildren(rect(0, 0, 10, 10), [rect(50, 50, 60, 60)]),
  'hole crossing': withChildren(rect(0, 0, 10, 10), [rect(5, 5, 15, 15)]),
  'empty and two-point holes': withChildren(rect(0, 0, 10, 10), [[], [{ x: 1, y: 1 }, { x: 2, y: 2 }]]),
  'hole equal to outline': withChildren(rect(0, 0, 10, 10), [rect(0, 0, 10, 10)]),
  'two points': [{ x: 0, y: 0 }, { x: 1, y: 1 }],
  empty: [],
};

function randomPolygon(rnd) {
  const n = 3 + Math.floor(rnd() * 10);
  const cx = (rnd() - 0.5) * 200;
  const cy = (rnd() - 0.5) * 200;
  const pts = [];
  if (rnd() < 0.5) {
    // star-shaped around a centre: simple, often concave
    for (let i = 0; i < n; i++) {
      const a = (i / n) * 2 * Math.PI;
      const r = 1 + rnd() * 30;
      pts.push({ x: cx + r * Math.cos(a), y: cy + r * Math.sin(a) });
    }
  } else {
    // a point cloud: crossings, repeats and snapped coordinates
    for (let i = 0; i < n; i++) {
      const snap = rnd() < 0.3;
      const x = cx + (rnd() - 0.5) * 40;
      const y = cy + (rnd() - 0.5) * 40;
      pts.push(snap ? { x: Math.round(x / 5) * 5, y: Math.round(y / 5) * 5 } : { x, y });
      if (rnd() < 0.1) pts.push({ ...pts[pts.length - 1] });
    }
  }
  if (rnd() < 0.2) return withChildren(pts, [pts.map((p) => ({ x: (p.x + cx) / 2, y: (p.y + cy) / 2 }))]);
  return pts;
}

function assertWellFormed(result, what) {
  assert.ok(Array.isArray(result), what);
  for (const polygon of result) {
    assert.ok(Array.isArray(polygon) && Array.isArray(polygon.children), what);
    for (const ring of [polygon, ...polygon.children]) {
      for (const p of ring) assert.ok(Number.isFinite(p.x) && Number.isFinite(p.y), `${what}: ${JSON.stringify(p)}`);
    }
  }
}

function callAll(A, B, what) {
  for (const fn of ['calculateNFP', 'calculateNFPC2', 'calculateIFP']) {
    let result;
    try {
      result = addon[fn]({ A, B });
    } catch (e) {
      assert.ok(e instanceof Error, `${fn} ${what} threw a non-Error`);
      continue;
    }
    assertWellFormed(result, `${fn} ${what}`);
  }
}

test('degenerate polygons against each other and against plain shapes', () => {
  const plain = { square: rect(0, 0, 10, 10), L: [{ x: 0, y: 0 }, { x: 6, y: 0 }, { x: 6, y: 2 }, { x: 2, y: 2 }, { x: 2, y: 6 }, { x: 0, y: 6 }] };
  const all = { ...degenerate, ...plain };
  for (const [na, A] of Object.entries(all)) {
    for (const [nb, B] of Object.entries(all)) callAll(A, B, `${na} / ${nb}`);
  }
});

test('random polygons', () => {
  const rnd = random(20261219);
  for (let k = 0; k < 150; k++) callAll(randomPolygon(rnd), randomPolygon(rnd), `pair ${k}`);
});
