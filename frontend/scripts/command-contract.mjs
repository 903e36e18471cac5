// The contract between the front end's CommandMap (src/ipc/commands.ts) and the back end's
// command table (`tarvo-ipc-host --list-commands`): every command the map names is a row, every
// argument it sends is a key of that row, and it sends every key the row requires.
//
//   node scripts/command-contract.mjs --host build/bin/tarvo-ipc-host
//   node scripts/command-contract.mjs --table table.json
//
// Commands of capabilities the back end has not registered yet are awaited: the map may name
// them, and the check fails once one is registered, so the list shrinks as the back end lands.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

export const AWAITED = [];

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const COMMANDS_FILE = path.resolve(HERE, '..', 'src', 'ipc', 'commands.ts');

/**
 * Reads the map's commands through the type checker, so argument types given by name or alias
 * resolve like the compiler sees them: command -> [{ key, optional }].
 */
export function readCommandMap(file = COMMANDS_FILE) {
  // Only the ES library and no ambient packages: the map needs nothing else, and loading less is fast.
  const options = { strict: true, noEmit: true, skipLibCheck: true, types: [], lib: ['lib.es2022.d.ts'], jsx: ts.JsxEmit.ReactJSX };
  const program = ts.createProgram([file], options);
  const checker = program.getTypeChecker();
  const source = program.getSourceFile(file);
  let map = null;
  ts.forEachChild(source, (node) => {
    if ((ts.isInterfaceDeclaration(node) || ts.isTypeAliasDeclaration(node)) && node.name.text === 'CommandMap') {
      map = checker.getTypeAtLocation(node.name);
    }
  });
  if (!map) throw new Error(`no CommandMap in ${file}`);
  const commands = new Map();
  for (const command of checker.getPropertiesOfType(map)) {
    const entry = checker.getTypeOfSymbolAtLocation(command, source);
    const args = entry.getProperty('args');
    if (!args) throw new Error(`${command.name}: the map's entry has no args`);
    const argsType = checker.getTypeOfSymbolAtLocation(args, source);
    const keys = checker.getPropertiesOfType(argsType).map((key) => ({
      key: key.name,
      optional: (key.flags & ts.SymbolFlags.Optional) !== 0,
    }));
    commands.set(command.name, keys);
  }
  return commands;
}

/** Every breach of the contract, one line each naming the command and the key. */
export function contractProblems(map, table, awaited = AWAITED) {
  const rows = new Map(table.map((row) => [row.name, row]));
  const problems = [];
  for (const name of awaited) {
    if (rows.has(name)) problems.push(`${name}: registered by the back end now; take it off the awaited list`);
  }
  for (const [name, keys] of map) {
    const row = rows.get(name);
    if (!row) {
      if (!awaited.includes(name)) problems.push(`${name}: the back end has no such command`);
      continue;
    }
    const rowKeys = new Map(row.arguments.map((argument) => [argument.key, argument.required]));
    for (const { key, optional } of keys) {
      if (!rowKeys.has(key)) problems.push(`${name}: argument \`${key}\` is not one the back end reads`);
      else if (optional && rowKeys.get(key)) problems.push(`${name}: argument \`${key}\` is required by the back end but optional in the map`);
    }
    for (const { key, required } of row.arguments) {
      if (required && !keys.some((k) => k.key === key)) problems.push(`${name}: required argument \`${key}\` is missing from the map`);
    }
  }
  return problems;
}

function main(argv) {
  let table;
  if (argv[0] === '--host' && argv[1]) {
    table = JSON.parse(execFileSync(argv[1], ['--list-commands'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] }));
  } else if (argv[0] === '--table' && argv[1]) {
    table = JSON.parse(readFileSync(argv[1], 'utf8'));
  } else {
    console.error('usage: command-contract.mjs --host PATH | --table FILE');
    return 2;
  }
  const map = readCommandMap();
  const problems = contractProblems(map, table);
  for (const problem of problems) console.error(problem);
  console.log(`${map.size} commands of the map checked against ${table.length} rows: ${problems.length ? 'FAILED' : 'ok'}`);
  return problems.length ? 1 : 0;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  process.exitCode = main(process.argv.slice(2));
}
