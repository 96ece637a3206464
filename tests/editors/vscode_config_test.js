// Checks the VS Code extension's manifest and language configuration:
//   node vscode_config_test.js <source dir>
// The language, grammar and problem matcher contributions; the comment and
// bracket settings; and that the indentation rules, applied line by line
// as VS Code applies them when it indents, give the fixture its
// indentation.
'use strict';
const fs = require('fs');
const path = require('path');

const source = process.argv[2];
const extension = path.join(source, 'editors', 'vscode');
const failures = [];
function expect(condition, text) {
  if (!condition) failures.push(text);
}
function readJson(file) {
  return JSON.parse(fs.readFileSync(path.join(extension, file), 'utf8'));
}

const manifest = readJson('package.json');
const contributes = manifest.contributes || {};
const language = (contributes.languages || []).find((l) => l.id === 'tdl');
expect(language, 'package.json contributes no language tdl');
const grammar = (contributes.grammars || []).find((g) => g.language === 'tdl');
expect(grammar, 'package.json contributes no grammar for tdl');
expect((contributes.problemMatchers || []).some((m) => m.name === 'tdl2tags'),
       'package.json contributes no problem matcher tdl2tags');
if (language && grammar) {
  expect((language.extensions || []).includes('.tdl'), 'the language does not claim .tdl files');
  const tmGrammar = readJson(grammar.path);
  expect(tmGrammar.scopeName === grammar.scopeName,
         `the grammar's scope ${tmGrammar.scopeName} is not ${grammar.scopeName}`);

  const config = readJson(language.configuration);
  expect(config.comments && config.comments.lineComment === '//', 'line comments are not //');
  expect(config.comments && JSON.stringify(config.comments.blockComment) === '["/*","*/"]',
         'block comments are not /* */');
  for (const pair of [['{', '}'], ['[', ']'], ['<', '>']]) {
    const wanted = JSON.stringify(pair);
    expect((config.brackets || []).some((b) => JSON.stringify(b) === wanted), `no bracket pair ${wanted}`);
    expect((config.autoClosingPairs || []).some((p) => p.open === pair[0] && p.close === pair[1]),
           `${pair[0]} is not closed automatically`);
  }

  // Indentation: each line's indentation from the line above it, one level
  // more after a line that matches increaseIndentPattern, one less on a
  // line that matches decreaseIndentPattern. Lines inside block comments
  // keep theirs.
  const increase = new RegExp(config.indentationRules.increaseIndentPattern);
  const decrease = new RegExp(config.indentationRules.decreaseIndentPattern);
  const lines = fs.readFileSync(path.join(source, 'tests', 'editors', 'fixture.tdl'), 'utf8')
    .split('\n').filter((line) => !/^\/\/\s*(\^|<~*-)/.test(line));
  const unit = 4;
  let previous = null;
  let inComment = false;
  lines.forEach((line, index) => {
    const text = line.trim();
    const startsInComment = inComment;
    inComment = /\/\*(?:(?!\*\/).)*$/.test(startsInComment ? '/*' + line : line);
    if (text === '' || startsInComment) return;
    if (previous !== null) {
      let wanted = previous.indent + (increase.test(previous.line) ? unit : 0) - (decrease.test(line) ? unit : 0);
      wanted = Math.max(wanted, 0);
      const actual = line.length - line.trimStart().length;
      expect(actual === wanted, `line ${index + 1} "${line}": the rules indent it by ${wanted}`);
    }
    previous = { line, indent: line.length - line.trimStart().length };
  });
}

if (failures.length) {
  console.error(failures.join('\n'));
  process.exit(1);
}
console.log('VS Code extension manifest and language configuration: ok');
