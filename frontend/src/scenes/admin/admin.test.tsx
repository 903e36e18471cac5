import { screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Notices, notifications } from '../../components/notices';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flush, installFakeBackend } from '../../testing/fakeTransport';
import { renderScreen } from '../../testing/render';
import { NO_DELETION, deletionPlan, doorCount, doorGrid, doorLetters, failureText, testUserRecord, TEST_USERS, usersSummary } from './adminModel';
import { AdminScreen } from './AdminScreen';
import { checkedPatients } from './DebugViewScreen';

afterEach(() => notifications.clean());

const doors = (enabled: string[], total = 26) =>
  Array.from({ length: total }, (_, i) => {
    const door_id = String.fromCharCode(65 + i);
    return { door_id, enabled: enabled.includes(door_id), board_id: 1, lock_number: i + 1 };
  });

describe('door count and letters', () => {
  it.each([
    [0, 16], [undefined, 16], [-3, 16], ['8', 16], [20, 16], [16, 16], [4, 4], [1, 1],
  ])('num_doors %s gives %s doors', (numDoors, count) => {
    expect(doorCount(numDoors)).toBe(count);
  });

  it('names the first doors by capital letters', () => {
    expect(doorLetters(4)).toEqual(['A', 'B', 'C', 'D']);
    expect(doorLetters(16).at(-1)).toBe('P');
  });
});

describe('doors grid', () => {
  it.each([
    ['none enabled', [], 16, 0, { base: 1, sm: 2, md: 2, lg: 2 }],
    ['one enabled', ['B'], 1, 3, { base: 2, sm: 2, md: 2, lg: 2 }],
    ['three enabled', ['A', 'B', 'C'], 3, 1, { base: 2, sm: 2, md: 2, lg: 2 }],
    ['four enabled', ['A', 'B', 'C', 'D'], 4, 0, { base: 2, sm: 2, md: 2, lg: 2 }],
    ['five enabled', ['A', 'B', 'C', 'D', 'E'], 16, 0, { base: 1, sm: 2, md: 2, lg: 2 }],
    ['six enabled', 'ABCDEF'.split(''), 16, 0, { base: 1, sm: 2, md: 2, lg: 2 }],
    ['seven enabled', 'ABCDEFG'.split(''), 16, 0, { base: 1, sm: 2, md: 3, lg: 3 }],
    ['nine enabled', 'ABCDEFGHI'.split(''), 16, 0, { base: 1, sm: 2, md: 3, lg: 3 }],
    ['ten enabled', 'ABCDEFGHIJ'.split(''), 16, 0, { base: 1, sm: 2, md: 3, lg: 4 }],
  ])('%s: %s cards, %s placeholders', (_, enabled, cards, placeholders, cols) => {
    const grid = doorGrid(doors(enabled));
    expect(grid.doors).toHaveLength(cards);
    expect(grid.placeholders).toBe(placeholders);
    expect(grid.cols).toEqual(cols);
  });

  it.each([
    ['one switched back on', ['B']],
    ['four on', ['A', 'B', 'C', 'D']],
    ['none on', []],
  ])('while editing, %s: every record up to 16 stays, without placeholders', (_, enabled) => {
    const grid = doorGrid(doors(enabled), true);
    expect(grid.doors.map((door) => door.door_id)).toEqual('ABCDEFGHIJKLMNOP'.split(''));
    expect(grid.placeholders).toBe(0);
  });
});

describe('deletion plan, failures and test users', () => {
  it.each([
    [{ allData: true, patients: true }, ['clean_database']],
    [{ inventory: true, patients: true, events: true }, ['delete_all_patients', 'delete_all_events', 'delete_all_inventory']],
    [{ eventItems: true }, []],
    [{ eventItems: true, events: true }, ['delete_all_events']],
  ])('%j sends %j', (choice, plan) => {
    expect(deletionPlan({ ...NO_DELETION, ...choice })).toEqual(plan);
  });

  it.each([
    ['Este comando solo está disponible en modo desarrollo (dev_mode: true)', 'Este comando solo está disponible en modo desarrollo (dev_mode: true)'],
    ['', 'Error desconocido'],
    ['  ', 'Error desconocido'],
    [new Error('Failed to update num_doors: locked'), 'Failed to update num_doors: locked'],
    [{ code: 1 }, 'Error desconocido'],
    [undefined, 'Error desconocido'],
  ])('%j reads %s', (error, text) => {
    expect(failureText(error)).toBe(text);
  });

  it.each([
    [5, 0, 0, '5 creados', 'green'],
    [0, 5, 0, '5 ya existían', 'blue'],
    [2, 1, 2, '2 creados, 1 ya existían, 2 errores', 'green'],
    [0, 0, 5, '5 errores', 'red'],
    [0, 2, 3, '2 ya existían, 3 errores', 'blue'],
  ])('%s created, %s existing, %s failed: "%s" in %s', (created, existing, failed, message, color) => {
    expect(usersSummary(created, existing, failed)).toEqual({ message, color });
  });

  it('builds five test users, one operador, controlled access exactly for the enfermeras', () => {
    const records = TEST_USERS.map(testUserRecord);
    expect(records.map((user) => user.profile).sort()).toEqual(['enfermera', 'enfermera', 'operador', 'tecnico', 'tecnico']);
    expect(new Set(records.map((user) => user.rut)).size).toBe(5);
    for (const user of records) {
      expect(user.rut).toMatch(/^\d{9}$/);
      expect(user.has_restricted_medication_access).toBe(user.profile === 'enfermera');
      expect(user).toMatchObject({ supervisor: false, position: '', description: 'Usuario de prueba', containers: [], allow_all: false, max_assets: 10 });
    }
  });
});

describe('debug view patient check', () => {
  it.each([
    [[{ id: 'P', name: 'N', status: 'active' }], null],
    [{ patients: [] }, 'Invalid response: expected an array of patients'],
    [[{ id: 'P', name: 'N', status: 1 }], 'Invalid patient data structure'],
    [[{ name: 'N', status: 'active' }], 'Invalid patient data structure'],
    [[null], 'Invalid patient data structure'],
  ])('%j', (answer, error) => {
    if (error) expect(() => checkedPatients(answer)).toThrow(error);
    else expect(checkedPatients(answer)).toHaveLength(1);
  });
});

function showAdmin() {
  const fake = installFakeBackend()
    .respond('is_dev_mode', true)
    .respond('get_active_cabinet_id', 'CAB-001')
    .respond('get_cabinet_db_config', { cabinet_id: 'CAB-001', location: null, num_doors: 4, num_shelves: 4, num_positions_per_shelf: 5 })
    .respond('get_door_configurations', doors(['A', 'B', 'C']))
    .respond('get_patients', [])
    .respond('get_events_count', 3)
    .respond('get_event_items_count', 'x' as never)
    .respond('get_cabinet_inventory', []);
  renderScreen(
    <>
      <Notices />
      <AdminScreen user={{ name: 'Olga' }} onBack={() => {}} />
    </>,
  );
  return fake;
}

describe('administration screen', () => {
  it('a double press of "Sí, resetear" sends one reset and the refusal shows the back end text', async () => {
    const ui = userEvent.setup();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const fake = showAdmin().reject('quick_reset_database', 'Este comando solo está disponible en modo desarrollo (dev_mode: true)');
    await flush();
    await ui.click(screen.getByRole('button', { name: 'Reseteo Rápido' }));
    const confirm = await screen.findByRole('button', { name: 'Sí, resetear' });
    confirm.click();
    confirm.click();
    await waitFor(() => expect(fake.callsOf('quick_reset_database')).toHaveLength(1));
    expect(await screen.findByText('Error en reseteo rápido')).toBeInTheDocument();
    expect(screen.getByText('Este comando solo está disponible en modo desarrollo (dev_mode: true)')).toBeInTheDocument();
  });

  it('"Items de Eventos" alone sends nothing and reports no success', async () => {
    const ui = userEvent.setup();
    const fake = showAdmin();
    await flush();
    await ui.click(screen.getByRole('button', { name: 'Avanzado' }));
    expect(await screen.findAllByText('0 registros')).toHaveLength(3);
    await ui.click(screen.getByText('Items de Eventos'));
    await ui.click(screen.getByRole('button', { name: 'Eliminar Seleccionados' }));
    await ui.click(await screen.findByRole('button', { name: 'Sí, eliminar' }));
    await flush();
    expect(fake.commandNames().filter((name) => name.startsWith('delete_') || name === 'clean_database')).toEqual([]);
    expect(screen.queryByText('Eliminación completada')).not.toBeInTheDocument();
    expect(screen.getByText(/se eliminan junto con sus eventos/)).toBeInTheDocument();
  });
});
