'use strict';
// Loads the built add-on: QUORVANE_NFP_ADDON names it explicitly (the tests
// do), otherwise the project's default build folder is used.
const fs = require('node:fs');
const path = require('node:path');

const candidates = [
  process.env.QUORVANE_NFP_ADDON,
  path.join(__dirname, '..', '..', 'build', 'lib', 'node-calculateNFP', 'addon.node'),
].filter(Boolean);

const found = candidates.find((file) => fs.existsSync(file));
if (!found) {
  throw new Error(`addon.node not found (looked in ${candidates.join(', ')}); build the project first`);
}
module.exports = require(found);
