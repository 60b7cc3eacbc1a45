'use strict';
// Type and range errors name the argument and the field they come from.
const test = require('node:test');
const assert = require('node:assert/strict');
const addon = require('..');
const { rect } = require('./support/geometry');

const square = rect(0, 0, 10, 10);
const part = (id) => ({ id, rotation: 0, source: 'sq', polygon: square });
const placement = { paths: [part(0), part(1), part(2), part(3)], binPolygon: rect(0, 0, 100, 100), nfpCache: [],
  config: { spacing: 0 } };
const withPart = (i, fields) => ({ ...placement, paths: placement.paths.map((p, k) => (k === i ? { ...p, ...fields } : p)) });
const row = { part: square, bin: rect(0, 0, 100, 100), exclusions: [], placed: [],
  config: { scanStep: 1, padding: 1, rowY: 0, rowMaxY: 100, startX: 0, rotations: [0] } };
const refine = { part: { points: square }, binPoints: rect(0, 0, 100, 100), exclusions: [], placed: [],
  config: { scanStep: 1, coarseScanStep: 4, padding: 1, currentX: 50, currentY: 50, minY: 0, rotation: 0 } };
const relocate = { rejectedPolygon: square, rejectedX: 0, rejectedY: 0, bin: rect(0, 0, 100, 100),
  placedParts: [{ polygon: square, y: 0 }], exclusions: [], gap: 1 };

// [function, argument, error class, message]
const CASES = [
  ['calculateNFP', undefined, TypeError, 'argument: an object was expected'],
  ['calculateNFP', { A: 5, B: square }, Error, 'A: an array of {x, y} was expected'],
  ['calculateNFP', { A: square }, Error, 'B: an array of {x, y} was expected'],
  ['calculateNFP', { A: [{ x: '0', y: 0 }, ...square.slice(1)], B: square }, TypeError, 'A[0].x: a number was expected'],
  ['calculateNFP', { A: [...square.slice(0, 3), null], B: square }, TypeError, 'A[3]: a point {x, y} was expected'],
  ['calculateNFP', { A: Object.assign(square.slice(), { children: [5] }), B: square }, Error,
    'A.children[0]: an array of {x, y} was expected'],
  ['calculateNFP', { A: [{ x: NaN, y: 0 }, ...square.slice(1)], B: square }, RangeError,
    'Invalid coordinate at A[0].x: expected a finite number within ±1e10'],
  ['calculateNFPC2', { A: square, B: { length: 3 } }, Error, 'B: an array of {x, y} was expected'],
  ['calculateIFP', { A: square, B: [{ x: 0 }, { x: 1, y: 0 }, { x: 1, y: 1 }] }, TypeError, 'B[0].y: a number was expected'],
  ['nfpPlacePaths', withPart(3, { polygon: 5 }), Error, 'paths[3].polygon: an array of {x, y} was expected'],
  // An array of arrays is an array, but not of {x, y}.
  ['nfpPlacePaths', withPart(3, { polygon: [[0, 0], [1, 0], [1, 1]] }), TypeError, 'paths[3].polygon[0].x: a number was expected'],
  ['nfpPlacePaths', withPart(1, { id: 'a' }), TypeError, 'paths[1].id: a number was expected'],
  ['nfpPlacePaths', withPart(0, { source: 7 }), TypeError, 'paths[0].source: a string was expected'],
  ['nfpPlacePaths', { ...placement, paths: [null] }, TypeError, 'paths[0]: an object was expected'],
  ['nfpPlacePaths', { ...placement, binPolygon: undefined }, Error, 'binPolygon: an array of {x, y} was expected'],
  ['nfpPlacePaths', { ...placement, nfpCache: [{ A: 0, B: 1, Arotation: 0, Brotation: 0, nfp: 5 }] }, Error,
    'nfpCache[0].nfp: an array of point lists was expected'],
  ['nfpPlacePaths', { ...placement, nfpCache: [{ A: 0, B: 1, Arotation: 0, nfp: [] }] }, TypeError,
    'nfpCache[0].Brotation: a number was expected'],
  ['nfpPlacePaths', { ...placement, config: undefined }, TypeError, 'config: an object was expected'],
  ['nfpPlacePaths', { ...placement, config: {} }, TypeError, 'config.spacing: a number was expected'],
  ['nfpPlacePathsC2', { ...placement, config: { spacing: 0, useBinAspectScore: 'yes' } }, Error,
    'C++ NFP Clipper2 error: config.useBinAspectScore: a boolean was expected'],
  ['nfpPlacePathsC2', { ...placement, ifpCache: [{ source: 'sq', rotation: 0, ifp: [[{ x: 0 }]] }] }, Error,
    'C++ NFP Clipper2 error: ifpCache[0].ifp[0][0].y: a number was expected'],
  ['checkRowCandidates', { ...row, config: { ...row.config, rotations: 5 } }, Error, 'config.rotations: an array of rotations was expected'],
  ['checkRowCandidates', { ...row, config: { ...row.config, rotations: ['a'] } }, TypeError, 'config.rotations[0]: a number was expected'],
  ['checkRowCandidates', { ...row, placed: [square, 7] }, Error, 'placed[1]: an array of {x, y} was expected'],
  ['refineYPositionUpward', { ...refine, part: {} }, Error, 'part.points: an array of {x, y} was expected'],
  ['refineYPositionUpward', { ...refine, exclusions: [{}] }, Error, 'exclusions[0].points: an array of {x, y} was expected'],
  ['relocateRejectedPart', relocate, TypeError, 'placedParts[0].x: a number was expected'],
  ['calculateGridPlacement', { parts: [{ polygon: square }, {}], bin: square, exclusions: [], config: { scanStep: 1, padding: 1, rotations: [0] } },
    Error, 'parts[1].polygon: an array of {x, y} was expected'],
];

test('errors name the argument and the field', () => {
  for (const [fn, arg, type, message] of CASES) {
    assert.throws(() => (arg === undefined ? addon[fn]() : addon[fn](arg)), (e) => {
      assert.equal(e.message, message, fn);
      assert.equal(e.constructor, type, `${fn}: ${message}`);
      return true;
    });
  }
});
