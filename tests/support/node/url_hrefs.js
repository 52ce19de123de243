// Reads a JSON list of [input, base-or-null] pairs and prints, on one line after "HREFS ", the
// list of node's hrefs (null where node's URL refuses the input).
'use strict';
const fs = require('node:fs');
const cases = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const hrefs = cases.map(([input, base]) => {
  try {
    return (base === null ? new URL(input) : new URL(input, base)).href;
  } catch {
    return null;
  }
});
process.stdout.write('HREFS ' + JSON.stringify(hrefs) + '\n');
