// The TDL extension's code: it starts the language server tdl2tags-lsp for
// the files of the language tdl and restarts it when its settings change
// or on the command "TDL: Restart the language server". The highlighting,
// language configuration and problem matcher are declared in package.json
// and work without it.
'use strict';
const vscode = require('vscode');

// The client library comes with the packaged extension (.vsix); a copy of
// this folder made without `npm ci` lacks it and only highlights.
let languageClient = null;
let loadError = null;
try {
  languageClient = require('vscode-languageclient/node');
} catch (error) {
  loadError = error;
}

let client = null;
// Starts and stops one after the other: a restart waits for the one before.
let queue = Promise.resolve();
// One watcher of tdl2tags_units.json for every client of the session (a
// client leaves the watchers it is given open).
let unitsWatcher = null;

// The server as the settings name it: the command (a path, or a name looked
// for on PATH) and the folders of tdl2tags_units.json besides the workspace
// root and build/.
function serverSettings() {
  const settings = vscode.workspace.getConfiguration('tdl2tags');
  const command = settings.get('server.path', 'tdl2tags-lsp');
  const folders = settings.get('server.buildDirectories', []);
  return {
    command: typeof command === 'string' && command.trim() !== '' ? command.trim() : 'tdl2tags-lsp',
    buildDirectories: Array.isArray(folders) ? folders.filter((f) => typeof f === 'string' && f !== '') : [],
  };
}

async function start() {
  if (!languageClient) {
    vscode.window.showWarningMessage(
      'TDL: the language server is not started: vscode-languageclient is missing from the extension ' +
        `(${loadError && loadError.message}). Install the packaged .vsix, or run npm ci --omit=dev in the extension's folder.`);
    return;
  }
  const { command, buildDirectories } = serverSettings();
  const serverOptions = { command, args: [], transport: languageClient.TransportKind.stdio };
  const clientOptions = {
    documentSelector: [{ scheme: 'file', language: 'tdl' }],
    initializationOptions: { buildDirectories },
    // The server reads which files compile together again when the build
    // writes a new tdl2tags_units.json.
    synchronize: { fileEvents: unitsWatcher },
  };
  client = new languageClient.LanguageClient('tdl2tags', 'TDL language server', serverOptions, clientOptions);
  try {
    await client.start();
  } catch (error) {
    vscode.window.showErrorMessage(
      `TDL: the language server ${command} did not start (${error && error.message}); ` +
        'the setting tdl2tags.server.path names it.');
  }
}

async function stop() {
  const running = client;
  client = null;
  if (running) {
    try {
      await running.stop();
    } catch (error) {
      // A server that never started has nothing to stop.
    }
  }
}

function enqueue(step) {
  queue = queue.then(step, step);
  return queue;
}

function restart() {
  return enqueue(async () => {
    await stop();
    await start();
  });
}

function activate(context) {
  unitsWatcher = vscode.workspace.createFileSystemWatcher('**/tdl2tags_units.json');
  context.subscriptions.push(
    unitsWatcher,
    vscode.commands.registerCommand('tdl2tags.restartServer', restart),
    vscode.workspace.onDidChangeConfiguration((event) =>
      event.affectsConfiguration('tdl2tags.server') ? restart() : undefined));
  return enqueue(start);
}

function deactivate() {
  return enqueue(stop);
}

module.exports = { activate, deactivate };
