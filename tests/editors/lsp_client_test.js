// A session with the real language server, driven by the protocol library
// that VS Code's client is built on:
//   node lsp_client_test.js <tdl2tags-lsp> <scratch folder>
// The scratch workspace holds the editor fixture as src/orders.tdl, its
// library as lib/common.tdl (a folder the server only knows of from the
// tdl2tags_units.json in out/units, named by the initialization option
// buildDirectories) and a file with an error. The test checks what each
// request answers there, diagnostics as the files change, and that the
// server exits with 0 after shutdown and exit. Every wait has a time limit.
'use strict';
const fs = require('fs');
const path = require('path');
const { spawn } = require('child_process');
const { pathToFileURL } = require('url');
const {
  createProtocolConnection, StreamMessageReader, StreamMessageWriter,
} = require('vscode-languageserver-protocol/node');

const [serverPath, scratchArg] = process.argv.slice(2);
if (!serverPath || !scratchArg) {
  console.error('usage: node lsp_client_test.js <tdl2tags-lsp> <scratch folder>');
  process.exit(2);
}
const here = __dirname;
const scratch = path.resolve(scratchArg);
const WAIT_MS = 10000;

const failures = [];
function expect(condition, text) {
  if (!condition) failures.push(text);
  return condition;
}
const show = (value) => JSON.stringify(value);
// The same value whatever the order of the keys of its objects.
const canon = (value) => JSON.stringify(value, (key, v) => (v && typeof v === 'object' && !Array.isArray(v)
  ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, v[k]])) : v));
const same = (a, b) => canon(a) === canon(b);

// ---- the workspace ----

fs.rmSync(scratch, { recursive: true, force: true });
const files = {
  orders: path.join(scratch, 'src', 'orders.tdl'),
  common: path.join(scratch, 'lib', 'common.tdl'),
  broken: path.join(scratch, 'src', 'broken.tdl'),
};
const texts = {
  orders: fs.readFileSync(path.join(here, 'fixture.tdl'), 'utf8'),
  common: fs.readFileSync(path.join(here, 'common.tdl'), 'utf8'),
  broken: 'module broken\nstruct order {\n    int id as 9x;\n};\n',
};
for (const key of Object.keys(files)) {
  fs.mkdirSync(path.dirname(files[key]), { recursive: true });
  fs.writeFileSync(files[key], texts[key]);
}
fs.mkdirSync(path.join(scratch, 'out', 'units'), { recursive: true });
fs.writeFileSync(path.join(scratch, 'out', 'units', 'tdl2tags_units.json'),
                 show({ units: [{ main: files.orders, libraries: [files.common] }] }));
const uri = Object.fromEntries(Object.entries(files).map(([key, file]) => [key, pathToFileURL(file).href]));

// Where a piece of text starts in a file, as a protocol position: the
// occurrence of `needle` (the first, or the one after the text `after`),
// plus `offset` characters.
function positionOf(key, needle, { after = '', offset = 0 } = {}) {
  const text = texts[key];
  const from = after ? text.indexOf(after) : 0;
  const at = from < 0 ? -1 : text.indexOf(needle, from);
  if (at < 0) throw new Error(`${needle} is not in ${key}`);
  const before = text.slice(0, at + offset).split('\n');
  return { line: before.length - 1, character: before[before.length - 1].length };
}
function rangeOf(key, needle, options = {}) {
  const start = positionOf(key, needle, options);
  const length = options.length !== undefined ? options.length : needle.length - (options.offset || 0);
  return { start, end: { line: start.line, character: start.character + length } };
}

// ---- the server ----

const server = spawn(serverPath, [], { stdio: ['pipe', 'pipe', 'pipe'] });
let serverErrors = '';
server.stderr.on('data', (chunk) => { serverErrors += chunk; });
const exited = new Promise((resolve) => {
  server.on('exit', (code, signal) => resolve({ code, signal }));
  server.on('error', (error) => resolve({ code: null, signal: null, error }));
});
let finished = false;
exited.then(({ code, signal, error }) => {
  if (!finished) stop(`the server ended during the session (${error ? error.message : `exit ${code}, signal ${signal}`})`);
});

function stop(reason) {
  finished = true;
  console.error(`lsp_client_test: ${reason}`);
  if (failures.length) console.error(failures.join('\n'));
  if (serverErrors) console.error(`the server's standard error:\n${serverErrors}`);
  server.kill('SIGKILL');
  process.exit(1);
}
// The whole session has its own limit, besides each wait's.
setTimeout(() => stop('the session took more than 60 seconds'), 60000).unref();

const connection = createProtocolConnection(new StreamMessageReader(server.stdout),
                                            new StreamMessageWriter(server.stdin));
connection.onError(([error]) => stop(`the connection failed: ${error && error.message}`));

function within(promise, what, ms = WAIT_MS) {
  let timer;
  const limit = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`no answer within ${ms / 1000} s to ${what}`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}
const request = (method, params) => within(connection.sendRequest(method, params), method);

// Diagnostics: the waiters for a file's next publication.
const waiting = new Map();
connection.onNotification('textDocument/publishDiagnostics', ({ uri: published, diagnostics }) => {
  const waiters = waiting.get(published) || [];
  waiting.delete(published);
  for (const resolve of waiters) resolve(diagnostics);
});
// Sends a notification and waits for the diagnostics of `key` it brings.
function notifyAndWait(key, method, params) {
  const next = new Promise((resolve) => {
    if (!waiting.has(uri[key])) waiting.set(uri[key], []);
    waiting.get(uri[key]).push(resolve);
  });
  connection.sendNotification(method, params);
  return within(next, `the diagnostics of ${path.relative(scratch, files[key])} after ${method}`);
}
const errors = (diagnostics) => diagnostics.filter((d) => d.severity === 1);
const brief = (diagnostics) => diagnostics.map((d) => ({ severity: d.severity, message: d.message, range: d.range }));

let version = 1;
function change(key, range, text) {
  return notifyAndWait(key, 'textDocument/didChange', {
    textDocument: { uri: uri[key], version: ++version },
    contentChanges: [{ range, text }],
  });
}
const at = (key, position) => ({ textDocument: { uri: uri[key] }, position });

async function session() {
  connection.listen();

  const init = await request('initialize', {
    processId: process.pid,
    rootUri: pathToFileURL(scratch).href,
    workspaceFolders: [{ uri: pathToFileURL(scratch).href, name: 'scratch' }],
    capabilities: {},
    initializationOptions: { buildDirectories: ['out/units'] },
  });
  const capabilities = (init && init.capabilities) || {};
  const sync = capabilities.textDocumentSync || {};
  expect(sync.openClose === true && sync.change === 2,
         `the server does not take opened files and incremental changes: ${show(sync)}`);
  for (const provider of ['definitionProvider', 'hoverProvider', 'referencesProvider', 'documentSymbolProvider',
                          'workspaceSymbolProvider', 'completionProvider']) {
    expect(capabilities[provider], `the server does not announce ${provider}`);
  }
  connection.sendNotification('initialized', {});

  // Diagnostics when the files open: the fixture has no errors (its
  // warnings are meant: a member named int, a reversed range), the broken
  // file has one error, on the tag.
  const opened = {};
  for (const key of ['orders', 'broken']) {
    opened[key] = await notifyAndWait(key, 'textDocument/didOpen', {
      textDocument: { uri: uri[key], languageId: 'tdl', version, text: texts[key] },
    });
  }
  expect(errors(opened.orders).length === 0, `src/orders.tdl has errors: ${show(brief(opened.orders))}`);
  const tagError = [{ severity: 1, message: 'Illegal tag format', range: rangeOf('broken', '9x') }];
  expect(same(brief(opened.broken), tagError),
         `src/broken.tdl: ${show(brief(opened.broken))} instead of ${show(tagError)}`);

  // Incremental changes: the tag fixed clears the error; a link broken in
  // the fixture brings one on the link, which goes when the change is undone.
  const fixed = await change('broken', rangeOf('broken', '9x'), 'nine');
  expect(errors(fixed).length === 0, `the tag fixed, src/broken.tdl still has ${show(brief(fixed))}`);
  const linkRange = rangeOf('orders', 'item lines', { length: 4 });
  const broken = await change('orders', linkRange, 'itemz');
  const linkError = errors(broken).find((d) => /-itemz-/.test(d.message));
  expect(linkError && linkError.severity === 1 && linkError.range.start.line === linkRange.start.line,
         `the link renamed to itemz, src/orders.tdl has ${show(brief(broken))}`);
  const undone = await change('orders', { start: linkRange.start, end: { ...linkRange.end, character: linkRange.end.character + 1 } }, 'item');
  expect(same(undone, opened.orders), `the link restored, src/orders.tdl has ${show(brief(undone))}`);

  // Go to definition: a link in its own file, and module::name in the
  // library that only tdl2tags_units.json names.
  const definitions = [
    { what: 'the link item', from: positionOf('orders', 'item lines', { offset: 2 }),
      uri: uri.orders, range: rangeOf('orders', 'item', { after: 'union item' }) },
    { what: 'common::address', from: positionOf('orders', 'common::address delivery', { offset: 10 }),
      uri: uri.common, range: rangeOf('common', 'address') },
  ];
  for (const { what, from, uri: wantedUri, range } of definitions) {
    const found = await request('textDocument/definition', at('orders', from));
    const location = Array.isArray(found) ? found[0] : found;
    expect(location && location.uri === wantedUri && same(location.range, range),
           `definition of ${what}: ${show(found)}, not ${wantedUri} ${show(range)}`);
  }

  // Hover: what the definition is, its tag and its rows in the tag table.
  const hover = await request('textDocument/hover', at('orders', positionOf('orders', 'order as ord')));
  const hoverText = hover && hover.contents && (hover.contents.value || hover.contents);
  expect(typeof hoverText === 'string' && /\bstruct\b/.test(hoverText) && hoverText.includes('`order`') &&
         hoverText.includes('tag `ord`') && hoverText.includes('Tag-table rows'),
         `hover on order: ${show(hover)}`);

  // References to the library's address: the link and the plug target.
  const references = await request('textDocument/references', {
    ...at('common', positionOf('common', 'address')), context: { includeDeclaration: false },
  });
  const wantedReferences = [
    { uri: uri.orders, range: rangeOf('orders', 'common::address', { after: 'struct order' }) },
    { uri: uri.orders, range: rangeOf('orders', 'common::address', { after: 'into order' }) },
  ];
  const key = (l) => canon([l.uri, l.range]);
  expect(show((references || []).map(key).sort()) === show(wantedReferences.map(key).sort()),
         `references to address: ${show(references)}, not ${show(wantedReferences)}`);

  // Completion where a member starts, and after a module name.
  const completions = [
    { what: 'where a member starts', at: positionOf('orders', '{', { after: 'struct order', offset: 1 }),
      wanted: ['item', 'order', 'common::', 'ascii'] },
    { what: 'after common::', at: positionOf('orders', 'common::address delivery', { offset: 8 }),
      wanted: ['address'] },
  ];
  for (const { what, at: position, wanted } of completions) {
    const answer = await request('textDocument/completion', at('orders', position));
    const labels = (Array.isArray(answer) ? answer : (answer && answer.items) || []).map((item) => item.label);
    const missing = wanted.filter((label) => !labels.includes(label));
    expect(missing.length === 0, `completion ${what} lacks ${missing.join(', ')}: ${labels.join(' ')}`);
  }

  // The outline: definitions with their members, nested.
  const symbols = await request('textDocument/documentSymbol', { textDocument: { uri: uri.orders } });
  const named = (list, name) => (list || []).find((s) => s.name === name);
  const order = named(symbols, 'order');
  expect(order && order.kind === 23 && order.selectionRange && named(order.children, 'delivery') &&
         named(order.children, 'note'), `document symbols: no struct order holding delivery and note: ${show(symbols)}`);
  const host = named(named(named(symbols, 'item') && named(symbols, 'item').children, 'payment') &&
                     named(named(symbols, 'item').children, 'payment').children, 'host');
  expect(host && same(host.selectionRange, rangeOf('orders', 'host as h4', { length: 4 })),
         `document symbols: no item > payment > host at its name: ${show(named(symbols, 'item'))}`);
  const plug = (symbols || []).find((s) => /^plug into/.test(s.name));
  expect(plug && named(plug.children, 'at'), `document symbols: no plug holding at: ${show(symbols)}`);

  // Workspace symbols, whatever the case of the query.
  const found = await request('workspace/symbol', { query: 'ADDR' });
  const address = (found || []).find((s) => s.name === 'address');
  expect(address && address.containerName === 'common' && address.location.uri === uri.common &&
         same(address.location.range, rangeOf('common', 'address')),
         `workspace symbols for ADDR: ${show(found)}`);
  expect((found || []).every((s) => /addr/i.test(s.name)), `workspace symbols for ADDR: ${show(found)}`);

  // The end: shutdown answers null, exit ends the server with 0.
  const shutdown = await request('shutdown');
  expect(shutdown === null, `shutdown answered ${show(shutdown)}`);
  finished = true;
  connection.sendNotification('exit');
  const end = await within(exited, 'exit (the server did not end)');
  expect(end.code === 0, `the server ended with ${show(end)} after shutdown and exit`);
  connection.dispose();
}

session().then(() => {
  finished = true;
  if (failures.length) {
    console.error(failures.join('\n'));
    if (serverErrors) console.error(`the server's standard error:\n${serverErrors}`);
    process.exit(1);
  }
  console.log('language server session: capabilities, diagnostics, changes, definition, hover, references, ' +
              'completion, symbols and exit: ok');
  process.exit(0);
}, (error) => stop(error.message));
