'use strict';
// Copies of irregular parts alternating between rotations 0 and 180 (their
// polygons turned about the origin, so a turned copy's first point lies far
// from it) on a strip 60 high: both placers keep the layout short, and
// within a tenth of each other's length. The score once took the part's box
// from the translation plus offsets from its first point, so a turned copy
// was scored as if it stood elsewhere and went to the far end of the strip.
const test = require('node:test');
const assert = require('node:assert/strict');
const addon = require('..');
const g = require('./support/geometry');
const { rotated } = require('./support/concave_shapes');
const { runInChild } = require('./support/run_in_child');
const { SHAPES } = require('./support/nesting_fixtures');

const HEIGHT = 60;

// Every ordered pair's no-fit polygon, computed once per pair of source and turn.
function nfpCacheOf(parts) {
  const memo = new Map();
  const nfpCache = [];
  for (const a of parts) {
    for (const b of parts) {
      const key = `${a.source}@${a.rotation}|${b.source}@${b.rotation}`;
      if (!memo.has(key)) memo.set(key, addon.calculateNFP({ A: a.polygon, B: b.polygon }));
      nfpCache.push({ A: a.id, B: b.id, Arotation: a.rotation, Brotation: b.rotation, nfp: memo.get(key) });
    }
  }
  return nfpCache;
}

// Ten outlines of 4 to 8 points, some with a reflex point, standing away
// from the origin; 30 copies, rotations 0 and 180 in turn.
function instance(seed) {
  const rnd = g.random(seed);
  const shapes = Array.from({ length: 10 }, () => {
    const n = 4 + Math.floor(rnd() * 5);
    const r = 6 + rnd() * 8;
    return Array.from({ length: n }, (_, i) => {
      const a = (i / n) * 2 * Math.PI + rnd() * 0.3;
      const rr = r * (i % 3 === 2 && rnd() < 0.6 ? 0.45 : 0.8 + 0.2 * rnd());
      return { x: 20 + rr * Math.cos(a), y: 30 + rr * Math.sin(a) };
    });
  });
  const parts = Array.from({ length: 30 }, (_, i) => {
    const rotation = i % 2 ? 180 : 0;
    return { id: i, rotation, source: `d${i % 10}`, polygon: rotated(shapes[i % 10], rotation) };
  });
  const nfpCache = nfpCacheOf(parts);
  const area = parts.reduce((s, p) => s + Math.abs(g.area(p.polygon)), 0);
  return { parts, nfpCache, ideal: area / HEIGHT, bin: g.rect(0, 0, (2 * area) / HEIGHT, HEIGHT) };
}

// The used length of each placer, every part placed and none overlapping.
function lengthsOf({ parts, nfpCache, bin }, label) {
  const lengths = {};
  for (const fn of ['nfpPlacePaths', 'nfpPlacePathsC2']) {
    const { result, error } = runInChild(fn, { paths: parts, binPolygon: bin, nfpCache, config: { spacing: 0 } });
    assert.equal(error, undefined);
    assert.equal(result.numPlaced, parts.length, `${fn}, ${label}`);
    const placed = result.placements.map((p) => g.translate(parts[p.id].polygon, p.x, p.y));
    assert.deepEqual(g.checkPlacement({ bin, parts: placed, tol: 0.05 }), [], `${fn}, ${label}`);
    lengths[fn] = g.box(placed.flat()).maxX;
  }
  return lengths;
}

test('turned copies: both placers keep the strip short and agree within a tenth', () => {
  for (const seed of [1, 3, 4, 6]) {
    const inst = instance(seed);
    const lengths = lengthsOf(inst, `seed ${seed}`);
    for (const [fn, length] of Object.entries(lengths)) {
      // Greedy by a box score: about 1.6 times the parts' area over the
      // height; the fault filled the whole strip, twice that.
      assert.ok(length < 1.75 * inst.ideal, `${fn}, seed ${seed}: length ${length} for ${inst.ideal}`);
    }
    const ratio = lengths.nfpPlacePathsC2 / lengths.nfpPlacePaths;
    assert.ok(ratio > 0.9 && ratio < 1.1, `seed ${seed}: ${JSON.stringify(lengths)}`);
  }
});

// L, T and U plates (60 to 75 tall) taken in turn, copies alternating 0 and
// 180, in strips that hold one or two of them across. Between positions that
// grow the box alike the greedy placer took the first of those at one x, often
// the highest on a vertical edge, and ended 10 to 13 % longer than C2.
function plates(height, count) {
  const names = ['L', 'T', 'U'];
  const parts = Array.from({ length: count }, (_, i) => {
    const rotation = i % 2 ? 180 : 0;
    const source = names[i % 3];
    return { id: i, rotation, source, polygon: rotated(SHAPES[source], rotation) };
  });
  const nfpCache = nfpCacheOf(parts);
  const area = parts.reduce((s, p) => s + Math.abs(g.area(p.polygon)), 0);
  return { parts, nfpCache, bin: g.rect(0, 0, (3 * area) / height, height) };
}

test('turned L, T and U plates: the two placers agree within a tenth', () => {
  for (const height of [100, 200]) {
    const lengths = lengthsOf(plates(height, 60), `height ${height}`);
    const ratio = lengths.nfpPlacePathsC2 / lengths.nfpPlacePaths;
    assert.ok(ratio > 0.9 && ratio < 1.1, `height ${height}: ${JSON.stringify(lengths)}`);
  }
});
