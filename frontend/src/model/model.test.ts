import { describe, expect, it, vi } from 'vitest';
import { doorLabelsFor, doorOpeningModeFrom, doorTimeoutFrom, isDoorRestrictedForUser, restrictedDoorsFrom } from './cabinet';
import { profileInfo, userPermissions } from './profiles';

describe('user profiles', () => {
  it.each([
    // profile, label, colour, dispense, return, load, adjust, controlled, open all
    ['tecnico', 'Técnico', 'blue', [true, true, false, false, false, false]],
    ['enfermera', 'Enfermera', 'green', [true, true, false, false, true, false]],
    ['operador', 'Operador', 'orange', [true, true, true, true, true, true]],
    ['supervisor', 'Desconocido', 'gray', [true, true, false, false, false, false]],
    [null, 'Desconocido', 'gray', [true, true, false, false, false, false]],
    ['toString', 'Desconocido', 'gray', [true, true, false, false, false, false]],
  ] as const)('%s', (profile, label, color, expected) => {
    const info = profileInfo(profile);
    expect([info.label, info.color]).toEqual([label, color]);
    const p = userPermissions({ profile });
    expect([p.canDispense, p.canReturn, p.canLoad, p.canAdjust, p.hasControlledAccess, p.canOpenAll]).toEqual(expected);
  });

  it('grants nothing without a user', () => {
    expect(Object.values(userPermissions(null)).some(Boolean)).toBe(false);
  });
});

describe('cabinet configuration readers', () => {
  it('labels doors only for 1 to 26 doors', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(doorLabelsFor(3)).toEqual(['A', 'B', 'C']);
    expect(doorLabelsFor(26).at(-1)).toBe('Z');
    expect(doorLabelsFor(27)).toEqual([]);
    expect(doorLabelsFor(0)).toEqual([]);
  });

  it.each([
    [{ door_timeout_ms: 30000 }, 30000],
    [{ door_timeout_ms: 0 }, 600000],
    [{ door_timeout_ms: -5 }, 600000],
    [{}, 600000],
    [{ door_timeout_ms: null }, 600000],
  ])('door timeout of %j is %d', (config, expected) => {
    expect(doorTimeoutFrom(config)).toBe(expected);
  });

  it.each([
    [{ door_opening_modes: { dispense: 'batch' } }, 'dispense', 'batch'],
    [{ door_opening_modes: { dispense: 'batch' } }, 'load', 'sequential'],
    [{ door_opening_modes: { return: 'batch' }, door_opening_mode: 'batch' }, 'load', 'batch'],
    [{ door_opening_mode: 'parallel' }, 'dispense', 'sequential'],
    [{}, 'adjust', 'sequential'],
    // Without an operation only the legacy value counts (the cart's commit asks so).
    [{ door_opening_modes: { load: 'batch' } }, undefined, 'sequential'],
    [{ door_opening_modes: { load: 'batch' }, door_opening_mode: 'batch' }, undefined, 'batch'],
    [{ door_opening_mode: 'parallel' }, undefined, 'sequential'],
  ] as const)('opening mode of %j for %s is %s', (config, operation, expected) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(doorOpeningModeFrom(config, operation)).toBe(expected);
  });

  it.each([
    [{ restricted_door_ids: ['A', 'E', 'D', 3, 'b'] }, ['A', 'D']],
    [{ restricted_door_ids: [], restricted_door_id: 'B' }, []],
    [{ restricted_door_id: 'B' }, ['B']],
    [{ restricted_door_id: 'F' }, []],
    [{}, []],
  ])('restricted doors of %j', (config, expected) => {
    expect(restrictedDoorsFrom(config)).toEqual(expected);
  });

  it('lets only users with restricted medication access through restricted doors', () => {
    expect(isDoorRestrictedForUser('A', ['A'], { name: 'x' })).toBe(true);
    expect(isDoorRestrictedForUser('A', ['A'], { has_restricted_medication_access: true })).toBe(false);
    expect(isDoorRestrictedForUser('B', ['A'], null)).toBe(false);
  });
});
