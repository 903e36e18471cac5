import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { COMMANDS_FILE, contractProblems, readCommandMap } from './command-contract.mjs';

const row = (name, ...args) => ({ name, runs: 'pool', arguments: args.map(([key, required]) => ({ key, required })) });
const TABLE = [
  row('open_doors', ['doorIds', true]),
  row('get_top_dispensed', ['limit', false]),
  row('update_user', ['userId', true], ['userData', true]),
  row('get_patients'),
  row('start_recording', ['devicePath', true]),
];
const map = (entries) => new Map(Object.entries(entries).map(([name, keys]) => [name, keys.map((k) => (typeof k === 'string' ? { key: k, optional: false } : k))]));

describe('the command contract', () => {
  it.each([
    ['a map that matches', { open_doors: ['doorIds'], get_top_dispensed: [], get_patients: [] }, [], []],
    ['an optional row key the map leaves out or sends', { get_top_dispensed: [{ key: 'limit', optional: true }] }, [], []],
    ['an unknown command', { open_door: ['doorIds'] }, [], ['open_door: the back end has no such command']],
    ['a key the row lacks', { open_doors: ['doorIds', 'force'] }, [], ['open_doors: argument `force` is not one the back end reads']],
    ['a misspelt key', { open_doors: ['doorId'] }, [], [
      'open_doors: argument `doorId` is not one the back end reads',
      'open_doors: required argument `doorIds` is missing from the map',
    ]],
    ['a required key left out', { update_user: ['userData'] }, [], ['update_user: required argument `userId` is missing from the map']],
    ['a required key made optional', { update_user: ['userId', { key: 'userData', optional: true }] }, [], [
      'update_user: argument `userData` is required by the back end but optional in the map',
    ]],
    ['an awaited command not registered yet', { stop_recording: [] }, ['stop_recording'], []],
    ['an awaited command now registered', { start_recording: ['devicePath'] }, ['start_recording'], [
      'start_recording: registered by the back end now; take it off the awaited list',
    ]],
  ])('%s', (_what, entries, awaited, problems) => {
    expect(contractProblems(map(entries), TABLE, awaited)).toEqual(problems);
  });
});

describe('reading the CommandMap', () => {
  const dir = mkdtempSync(path.join(tmpdir(), 'tarvo-contract-'));
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  it('resolves aliases, named records and optional keys as the compiler does', { timeout: 60_000 }, () => {
    const file = path.join(dir, 'commands.ts');
    writeFileSync(
      file,
      `type NoArgs = Record<string, never>;
       interface Ids { doorIds: string[] }
       type Both = Ids & { force?: boolean };
       export interface CommandMap {
         is_dev_mode: { args: NoArgs; result: boolean };
         open_doors: { args: Both; result: unknown };
         get_top_dispensed: { args: { limit?: number }; result: unknown[] };
       }`,
    );
    expect(Object.fromEntries(readCommandMap(file))).toEqual({
      is_dev_mode: [],
      open_doors: [{ key: 'doorIds', optional: false }, { key: 'force', optional: true }],
      get_top_dispensed: [{ key: 'limit', optional: true }],
    });
  });

  it('reads the project\'s own map', { timeout: 60_000 }, () => {
    const commands = readCommandMap(COMMANDS_FILE);
    expect(commands.get('navigate_to_scene')).toEqual([{ key: 'scene', optional: false }]);
    expect(commands.get('clear_user_session')).toEqual([]);
  });
});
