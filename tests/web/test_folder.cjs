// The browser tests' temporary folder: kmov-test-NAME-XXXXXX under $TMPDIR
// (os.tmpdir()), holding the browsers' profiles and what a test writes.
// When the process ends it is removed if the exit code is 0, else kept and
// its path printed.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');

function testFolder(name) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), `kmov-test-${name}-`));
  process.on('exit', code => {
    if (code === 0) fs.rmSync(folder, { recursive: true, force: true });
    else console.error(`kept ${folder}`);
  });
  return {
    path: folder,
    // A fresh folder inside it (a browser's profile).
    inside(prefix) {
      return fs.mkdtempSync(path.join(folder, `${prefix}-`));
    },
  };
}

module.exports = { testFolder };
