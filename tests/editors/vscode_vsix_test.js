// Checks a packaged VS Code extension, unpacked into a folder:
//   node vscode_vsix_test.js <unpacked .vsix> <editors/vscode of the sources>
// The package holds the manifest, the files it names (main, grammar,
// language configuration) and the client library at the version the
// sources pin, leaves the tools that only build it out, and its main file
// loads the client library from inside the package.
'use strict';
const fs = require('fs');
const path = require('path');
const Module = require('module');

const root = path.resolve(process.argv[2], 'extension');
const sources = path.resolve(process.argv[3]);
const failures = [];
function expect(condition, text) {
  if (!condition) failures.push(text);
}
const inPackage = (file) => fs.existsSync(path.join(root, file));

const manifestFile = path.join(root, 'package.json');
if (!fs.existsSync(manifestFile)) {
  console.error(`the package holds no extension/package.json`);
  process.exit(1);
}
const manifest = JSON.parse(fs.readFileSync(manifestFile, 'utf8'));
const wanted = JSON.parse(fs.readFileSync(path.join(sources, 'package.json'), 'utf8'));
expect(JSON.stringify(manifest.contributes) === JSON.stringify(wanted.contributes),
       'the packaged package.json contributes other things than editors/vscode/package.json');
expect(typeof manifest.main === 'string' && inPackage(manifest.main),
       `the main file ${manifest.main} is not in the package`);
for (const grammar of manifest.contributes.grammars || []) {
  expect(inPackage(grammar.path), `the grammar ${grammar.path} is not in the package`);
}
for (const language of manifest.contributes.languages || []) {
  expect(inPackage(language.configuration), `the language configuration ${language.configuration} is not in the package`);
}
for (const [name, version] of Object.entries(wanted.dependencies || {})) {
  const file = path.join(root, 'node_modules', name, 'package.json');
  const packaged = fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')).version : 'nothing';
  expect(packaged === version, `the package holds ${name} ${packaged}, not ${version}`);
}
for (const name of Object.keys(wanted.devDependencies || {})) {
  expect(!inPackage(path.join('node_modules', name)), `the package holds the build tool ${name}`);
}

// The main file with a stand-in for the module `vscode`, which only VS Code
// provides: every other module it loads comes from inside the package.
if (typeof manifest.main === 'string' && inPackage(manifest.main)) {
  const vscode = new Proxy(function () {}, {
    get: (target, key) => (key === '__esModule' ? false : vscode),
    apply: () => vscode,
    construct: () => vscode,
  });
  const resolve = Module._resolveFilename;
  Module._resolveFilename = function (request, ...rest) {
    return request === 'vscode' ? 'stub:vscode' : resolve.call(this, request, ...rest);
  };
  require.cache['stub:vscode'] = { id: 'vscode', filename: 'vscode', loaded: true, exports: vscode };
  const before = new Set(Object.keys(require.cache));
  let extension = null;
  try {
    extension = require(path.join(root, manifest.main));
  } catch (error) {
    failures.push(`the main file does not load: ${error.stack}`);
  }
  Module._resolveFilename = resolve;
  const loaded = Object.keys(require.cache).filter((file) => !before.has(file));
  let client = null;
  try {
    client = require.resolve('vscode-languageclient/node', { paths: [root] });
  } catch (error) {
    // Not in the package: reported below.
  }
  expect(client && client.startsWith(root + path.sep) && loaded.includes(client),
         'the main file does not load vscode-languageclient/node from the package');
  const outside = loaded.filter((file) => !file.startsWith(root + path.sep));
  expect(outside.length === 0, `the main file loads files from outside the package: ${outside.join(', ')}`);
  expect(extension && typeof extension.activate === 'function' && typeof extension.deactivate === 'function',
         'the main file exports no activate and deactivate');
}

if (failures.length) {
  console.error(failures.join('\n'));
  process.exit(1);
}
console.log(`the package holds the extension and its client library: ok`);
