'use strict';
// The module object and the value conventions every function shares.
const test = require('node:test');
const assert = require('node:assert/strict');
const addon = require('..');
const { rect } = require('./support/geometry');

const ORDER = [
  'calculateNFP', 'calculateNFPC2', 'calculateIFP', 'calculateGridPlacement', 'checkRowCandidates',
  'checkRowCandidatesForRemnant', 'scanNewRowPosition', 'findBestPairRotation', 'checkPolygonCollision',
  'findBestRotationAtY', 'findBestPositionXPriority', 'findNextPositionNearPlaced',
  'findPositionXFixedYPriority', 'optimizeRotationAtPosition', 'refineYPositionUpward',
  'findPositionStaircaseYScan', 'relocateRejectedPart', 'nfpPlacePaths', 'nfpPlacePathsC2',
];

test('the module has exactly the nineteen functions, in order', () => {
  assert.deepEqual(Object.keys(addon), ORDER);
  for (const name of ORDER) assert.equal(typeof addon[name], 'function', name);
});

test('every function is built: none answers "not available"', () => {
  for (const name of ORDER) {
    try {
      addon[name]({});
    } catch (e) {
      assert.doesNotMatch(String(e.message), /not available/, name);
    }
  }
});

const square = rect(0, 0, 10, 10);
const small = rect(0, 0, 2, 2);

test('arguments: only the first counts, results are fresh', () => {
  for (const fn of ['calculateNFP', 'calculateNFPC2', 'calculateIFP']) {
    const one = addon[fn]({ A: square, B: small });
    const two = addon[fn]({ A: square, B: small }, 'extra', 42);
    assert.deepEqual(two, one, fn);
    assert.notEqual(two, one);
    assert.notEqual(two[0], one[0]);
    assert.ok(Array.isArray(one[0].children), `${fn} writes children`);
    assert.deepEqual(Object.keys(one[0][0]), ['x', 'y']);
  }
});

test('extra point properties are ignored', () => {
  const decorated = square.map((p) => ({ ...p, label: 'corner', z: 5 }));
  assert.deepEqual(addon.calculateNFP({ A: decorated, B: small }), addon.calculateNFP({ A: square, B: small }));
});

test('bad arguments throw the runtime errors', () => {
  const cases = [
    ['no argument', undefined, TypeError],
    ['A missing', { B: small }, Error],
    ['A a plain object with a length', { A: { length: 4, 0: { x: 0, y: 0 } }, B: small }, Error],
    ['x a string', { A: [{ x: '0', y: 0 }, ...square.slice(1)], B: small }, TypeError],
    ['y missing', { A: [{ x: 0 }, ...square.slice(1)], B: small }, TypeError],
    ['a hole element that is no array', { A: Object.assign(square.slice(), { children: [5] }), B: small }, Error],
  ];
  for (const fn of ['calculateNFP', 'calculateNFPC2', 'calculateIFP']) {
    for (const [what, arg, type] of cases) {
      if (fn === 'calculateNFPC2' && what.startsWith('a hole')) continue; // holes are not read there
      assert.throws(() => (arg === undefined ? addon[fn]() : addon[fn](arg)), (e) => {
        assert.ok(e instanceof type, `${fn}: ${what}: ${e}`);
        if (type === Error) assert.ok(!(e instanceof TypeError), `${fn}: ${what} is a plain Error`);
        return true;
      });
    }
  }
  assert.throws(() => addon.calculateNFP({ A: Object.assign(square.slice(), { children: 5 }), B: small }),
    { message: 'A.children: an array of point lists was expected' });
});

test('non-finite or out-of-range coordinates and two-point polygons are refused', () => {
  const bad = [NaN, Infinity, -Infinity, 1e11];
  for (const fn of ['calculateNFP', 'calculateNFPC2', 'calculateIFP']) {
    for (const v of bad) {
      const A = [{ x: v, y: 0 }, ...square.slice(1)];
      assert.throws(() => addon[fn]({ A, B: small }), RangeError, `${fn} ${v}`);
      assert.throws(() => addon[fn]({ A: square, B: [...small.slice(0, 3), { x: 0, y: v }] }), RangeError);
    }
  }
  for (const fn of ['calculateNFP', 'calculateIFP']) {
    assert.throws(() => addon[fn]({ A: square.slice(0, 2), B: small }), { name: 'RangeError', message: 'A needs at least 3 points' });
    assert.throws(() => addon[fn]({ A: square, B: small.slice(0, 1) }), { name: 'RangeError', message: 'B needs at least 3 points' });
    assert.deepEqual(addon[fn]({ A: square, B: [] }), []);
    assert.deepEqual(addon[fn]({ A: [], B: small }), []);
  }
});

test('the library exports only its two registration symbols', (t) => {
  const { execFileSync } = require('node:child_process');
  const file = process.env.QUORVANE_NFP_ADDON;
  if (!file) return t.skip('QUORVANE_NFP_ADDON not set');
  let out;
  try {
    out = execFileSync('nm', ['-D', '--defined-only', file], { encoding: 'utf8' });
  } catch {
    return t.skip('nm not available');
  }
  const names = out.split('\n').filter(Boolean).map((l) => l.trim().split(/\s+/).pop()).sort();
  assert.deepEqual(names, ['napi_register_module_v1', 'node_api_module_get_api_version_v1']);
});
