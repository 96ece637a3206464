// Checks the VS Code extension's code with stand-ins for the modules
// `vscode` and `vscode-languageclient/node`:
//   node vscode_client_test.js <source dir>
// It loads the file that package.json names as `main`, activates it in
// several situations and checks the language clients it makes: the server
// command and initialization options from the settings (whose defaults are
// the ones package.json declares), the document selector, the restart on
// the command and on a change of the settings, the stop on deactivation,
// and the messages when the server does not start or the client library is
// missing.
'use strict';
const fs = require('fs');
const path = require('path');
const Module = require('module');

const extensionDir = path.resolve(process.argv[2], 'editors', 'vscode');
const manifest = JSON.parse(fs.readFileSync(path.join(extensionDir, 'package.json'), 'utf8'));
const mainFile = require.resolve(path.join(extensionDir, manifest.main || 'missing-main'));
const declared = ((manifest.contributes || {}).configuration || {}).properties || {};

const failures = [];
function expect(condition, text) {
  if (!condition) failures.push(text);
}
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

// One activation's world: the settings, and what the extension did.
function makeWorld(settings, { startFails = false, clientMissing = false } = {}) {
  const world = {
    clients: [], commands: new Map(), configurationListeners: [], warnings: [], errors: [], watchers: [],
  };
  const vscode = {
    workspace: {
      getConfiguration(section) {
        return {
          get(key, fallback) {
            const name = `${section}.${key}`;
            if (!(name in declared)) failures.push(`the extension reads ${name}, which package.json does not declare`);
            if (name in settings) return settings[name];
            return name in declared ? declared[name].default : fallback;
          },
        };
      },
      createFileSystemWatcher(pattern) {
        const watcher = { pattern, dispose() {} };
        world.watchers.push(watcher);
        return watcher;
      },
      onDidChangeConfiguration(listener) {
        world.configurationListeners.push(listener);
        return { dispose() {} };
      },
    },
    window: {
      showWarningMessage: (text) => world.warnings.push(text),
      showErrorMessage: (text) => world.errors.push(text),
    },
    commands: {
      registerCommand(id, handler) {
        world.commands.set(id, handler);
        return { dispose() {} };
      },
    },
  };
  class LanguageClient {
    constructor(id, name, serverOptions, clientOptions) {
      Object.assign(this, { id, name, serverOptions, clientOptions, started: false, stopped: false });
      world.clients.push(this);
    }
    start() {
      this.started = true;
      return startFails ? Promise.reject(new Error('spawn ENOENT')) : Promise.resolve();
    }
    stop() {
      this.stopped = true;
      return Promise.resolve();
    }
  }
  world.stubs = {
    vscode,
    'vscode-languageclient/node': clientMissing ? null : { LanguageClient, TransportKind: { stdio: 0, ipc: 1 } },
  };
  return world;
}

// Loads the extension afresh with the world's modules in place of the real
// ones (a null module is one that cannot be found).
function load(world) {
  const resolve = Module._resolveFilename;
  Module._resolveFilename = function (request, ...rest) {
    if (request in world.stubs) {
      if (world.stubs[request] === null) {
        const error = new Error(`Cannot find module '${request}'`);
        error.code = 'MODULE_NOT_FOUND';
        throw error;
      }
      return `stub:${request}`;
    }
    return resolve.call(this, request, ...rest);
  };
  for (const [name, exports] of Object.entries(world.stubs)) {
    if (exports) require.cache[`stub:${name}`] = { id: name, filename: name, loaded: true, exports };
  }
  delete require.cache[mainFile];
  try {
    return require(mainFile);
  } finally {
    Module._resolveFilename = resolve;
    for (const name of Object.keys(world.stubs)) delete require.cache[`stub:${name}`];
  }
}

async function activated(world) {
  const extension = load(world);
  const context = { subscriptions: [] };
  await extension.activate(context);
  return { extension, context };
}

// The client's launch and options as a short record, to compare.
function launch(client) {
  return {
    command: client.serverOptions.command,
    transport: client.serverOptions.transport,
    initializationOptions: client.clientOptions.initializationOptions,
  };
}

async function main() {
  expect((manifest.activationEvents || []).includes('onLanguage:tdl'), 'package.json does not activate on onLanguage:tdl');

  // The settings as the server sees them: defaults, then a user's choice.
  const cases = [
    { what: 'the default settings', settings: {},
      wanted: { command: 'tdl2tags-lsp', transport: 0, initializationOptions: { buildDirectories: [] } } },
    { what: 'a server path and build folders',
      settings: { 'tdl2tags.server.path': '/opt/tdl/bin/tdl2tags-lsp',
                  'tdl2tags.server.buildDirectories': ['build/debug', '/srv/out'] },
      wanted: { command: '/opt/tdl/bin/tdl2tags-lsp', transport: 0,
                initializationOptions: { buildDirectories: ['build/debug', '/srv/out'] } } },
    { what: 'an empty server path', settings: { 'tdl2tags.server.path': '  ' },
      wanted: { command: 'tdl2tags-lsp', transport: 0, initializationOptions: { buildDirectories: [] } } },
  ];
  for (const { what, settings, wanted } of cases) {
    const world = makeWorld(settings);
    await activated(world);
    expect(world.clients.length === 1, `${what}: ${world.clients.length} clients made, not 1`);
    const client = world.clients[0];
    if (!client) continue;
    expect(same(launch(client), wanted), `${what}: the client launches ${JSON.stringify(launch(client))}`);
    expect(client.started, `${what}: the client is not started`);
    const selector = client.clientOptions.documentSelector || [];
    expect(selector.some((s) => s.language === 'tdl' && s.scheme === 'file'),
           `${what}: the documents are ${JSON.stringify(selector)}, not the tdl files`);
    const events = client.clientOptions.synchronize && client.clientOptions.synchronize.fileEvents;
    expect(events && /tdl2tags_units\.json$/.test(events.pattern), `${what}: tdl2tags_units.json is not watched`);
    expect(world.warnings.length === 0 && world.errors.length === 0,
           `${what}: messages shown: ${world.warnings.concat(world.errors).join('; ')}`);
  }

  // The command and a change of the settings restart the server with the
  // settings of then; deactivation stops it.
  {
    const settings = { 'tdl2tags.server.path': 'first-lsp' };
    const world = makeWorld(settings);
    const { extension, context } = await activated(world);
    for (const command of (manifest.contributes.commands || [])) {
      expect(world.commands.has(command.command), `the command ${command.command} of package.json is not registered`);
    }
    expect(context.subscriptions.length >= world.commands.size + 1, 'the command and listener are not disposed with the extension');
    settings['tdl2tags.server.path'] = 'second-lsp';
    const restartCommand = world.commands.get('tdl2tags.restartServer');
    expect(restartCommand, 'no command tdl2tags.restartServer');
    if (restartCommand) await restartCommand();
    expect(world.clients.length === 2 && world.clients[0].stopped && world.clients[1].started &&
           world.clients[1].serverOptions.command === 'second-lsp',
           'the restart command does not stop the server and start the one the settings name now');

    const change = (affected) => ({ affectsConfiguration: (section) => affected.startsWith(section) });
    for (const listener of world.configurationListeners) await listener(change('editor.fontSize'));
    expect(world.clients.length === 2, 'a change of another setting restarts the server');
    settings['tdl2tags.server.buildDirectories'] = ['out'];
    for (const listener of world.configurationListeners) await listener(change('tdl2tags.server.buildDirectories'));
    await extension.deactivate();
    const last = world.clients[world.clients.length - 1];
    expect(world.clients.length === 3 && world.clients[1].stopped &&
           same(last.clientOptions.initializationOptions, { buildDirectories: ['out'] }),
           'a change of tdl2tags.server.buildDirectories does not restart the server with the new folders');
    expect(last.stopped, 'deactivate does not stop the server');
    expect(world.watchers.length === 1, `${world.watchers.length} watchers made for three clients, not 1`);
  }

  // A server that does not start, and a copy of the extension without its
  // client library: a message each, and activation itself does not fail.
  for (const [what, options, messages] of [
    ['the server does not start', { startFails: true }, (w) => w.errors],
    ['vscode-languageclient is missing', { clientMissing: true }, (w) => w.warnings],
  ]) {
    const world = makeWorld({ 'tdl2tags.server.path': 'no-such-lsp' }, options);
    let failed = null;
    let extension = null;
    try {
      ({ extension } = await activated(world));
      await extension.deactivate();
    } catch (error) {
      failed = error;
    }
    expect(!failed, `${what}: activation fails: ${failed && failed.stack}`);
    const shown = messages(world);
    expect(shown.length === 1, `${what}: ${shown.length} messages shown, not 1`);
    expect(shown.length === 0 || /tdl2tags\.server\.path|\.vsix/.test(shown[0]),
           `${what}: the message does not say what to do: ${shown[0]}`);
  }

  if (failures.length) {
    console.error(failures.join('\n'));
    process.exit(1);
  }
  console.log('VS Code extension client: settings, restarts, deactivation and failures: ok');
}

main().catch((error) => {
  console.error(error.stack || error);
  process.exit(1);
});
