import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { notifications } from '../notices';
import { describe, expect, it, vi } from 'vitest';
import type { Patient } from '../../ipc/records';
import { flush, installFakeBackend, type FakeBackend } from '../../testing/fakeTransport';
import { renderScreen } from '../../testing/render';
import { PatientSelector } from './PatientSelector';
import { checkPatients, formatSinceDispensation } from './patientChecks';

const NOW = 1_772_443_800; // 2026-03-02 09:30 UTC

function patient(id: string, extra: Partial<Patient> = {}): Patient {
  return { id, name: `Paciente ${id}`, bed: null, admission_date: NOW - 86_400, status: 'active', last_dispensation: null, created_at: NOW - 86_400, ...extra };
}

describe('patient checks', () => {
  it.each([
    ['an admission date in milliseconds', { admission_date: (NOW - 3600) * 1000 }],
    ['an admission date before 2000', { admission_date: 946_684_799 }],
    ['a creation time beyond tomorrow', { created_at: NOW + 86_401 }],
    ['an empty id', { id: '' }],
    ['an empty name', { name: '' }],
    ['a numeric bed', { bed: 305 as unknown as string }],
    ['a missing status', { status: undefined as unknown as string }],
  ])('rejects the whole list for %s', (_, bad) => {
    expect(() => checkPatients([patient('P1'), patient('P2', bad)], NOW)).toThrow('Invalid patient data structure');
  });

  it('accepts nulls where allowed, any last dispensation, tomorrow as a limit, and rejects a non-list', () => {
    const list = [patient('P1', { admission_date: null, bed: 'Cama 3', last_dispensation: 'whatever' }), patient('P2', { created_at: NOW + 86_400 })];
    expect(checkPatients(list, NOW)).toEqual(list);
    expect(() => checkPatients({ patients: [] }, NOW)).toThrow('Invalid response: expected an array of patients');
  });

  it.each([
    [NOW - 30 * 60, '< 1hr'],
    [NOW - 5 * 3600, '5hr'],
    [NOW - 3 * 86_400, '3d'],
    [NOW - 10 * 86_400, '20-02-2026'],
    [NOW + 3600, '02-03-2026'],
  ])('a last dispensation at %i shows %s', (at, text) => {
    expect(formatSinceDispensation(at, NOW)).toBe(text);
  });
});

async function selector(_fake: FakeBackend, props: { hideTemporalOption?: boolean } = {}) {
  const onPatientSelect = vi.fn();
  renderScreen(<PatientSelector onPatientSelect={onPatientSelect} {...props} />);
  await flush();
  return onPatientSelect;
}

const now = () => Math.floor(Date.now() / 1000);

describe('PatientSelector', () => {
  it('searches by name, id or bed ignoring case, and hands over the touched patient', async () => {
    const fake = installFakeBackend();
    fake.respond('get_patients', [patient('P-1', { name: 'Ana Soto', created_at: now() }), patient('P-2', { name: 'Luis Mora', bed: 'Cama 305', created_at: now() })]);
    const onSelect = await selector(fake);
    const search = screen.getByRole('textbox', { name: 'Buscar por nombre, ID o cama...' });
    for (const [text, names] of [
      ['305', ['Luis Mora']],
      ['ana', ['Ana Soto']],
      ['p-', ['Ana Soto', 'Luis Mora']],
    ] as const) {
      fireEvent.change(search, { target: { value: text } });
      await waitFor(() => expect(screen.getAllByTestId('patient-card').map((c) => c.querySelector('.patient-name')?.textContent)).toEqual(names));
    }
    fireEvent.change(search, { target: { value: 'zz' } });
    await waitFor(() => expect(screen.getByText('No se encontraron pacientes con "zz"')).toBeInTheDocument());
    fireEvent.click(screen.getByRole('button', { name: 'Limpiar búsqueda' }));
    fireEvent.click(screen.getAllByTestId('patient-card')[1]!);
    await waitFor(() => expect(onSelect.mock.calls.map(([p]) => p.id)).toEqual(['P-2']));
  });

  it.each([
    ['a rejection', (f: FakeBackend) => f.reject('get_patients', 'Failed to query patients: locked'), 'Error al cargar pacientes'],
    ['a record in milliseconds', (f: FakeBackend) => f.respond('get_patients', [patient('P', { admission_date: now() * 1000, created_at: now() })]), 'Invalid patient data structure'],
    ['an empty list', (f: FakeBackend) => f.respond('get_patients', []), 'No hay pacientes activos'],
  ])('shows %s', async (_, answer, text) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const fake = installFakeBackend();
    answer(fake);
    await selector(fake);
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(screen.queryAllByTestId('patient-card')).toEqual([]);
  });

  it('the return flow offers no temporary patient', async () => {
    const fake = installFakeBackend();
    fake.respond('get_patients', []);
    await selector(fake, { hideTemporalOption: true });
    expect(screen.queryByRole('button', { name: 'Paciente Temporal' })).toBeNull();
    fireEvent.change(screen.getByRole('textbox'), { target: { value: 'x' } });
    expect(screen.queryByRole('button', { name: 'Crear Paciente Temporal' })).toBeNull();
  });

  it('creates a temporary patient from the trimmed text once, even for two presses in one task, and chooses it', async () => {
    const user = userEvent.setup();
    const fake = installFakeBackend();
    const created = patient('TEMP-0193', { name: 'Temporal: Cama 12', bed: 'Cama 12', created_at: now(), admission_date: now() });
    fake.respond('get_patients', []);
    const answer = fake.defer('create_temporal_patient');
    const shown = vi.spyOn(notifications, 'show');
    const onSelect = await selector(fake);
    await user.click(screen.getByRole('button', { name: 'Paciente Temporal' }));
    const field = await screen.findByRole('textbox', { name: 'Identificador del paciente' });
    fireEvent.change(field, { target: { value: '  Cama 12  ' } });
    const create = screen.getByRole('button', { name: 'Crear' });
    act(() => {
      create.click();
      create.click();
    });
    fake.respond('get_patients', [created]);
    answer.resolve(created);
    await waitFor(() => expect(onSelect.mock.calls.map(([p]) => p.id)).toEqual(['TEMP-0193']));
    await waitFor(() => expect(fake.callsOf('get_patients')).toHaveLength(2));
    expect(fake.callsOf('create_temporal_patient').map((c) => c.args)).toEqual([{ descriptor: 'Cama 12' }]);
    expect(shown.mock.calls.map(([n]) => [n.title, n.message])).toEqual([['Paciente Temporal Creado', 'Paciente "Cama 12" creado exitosamente']]);
    expect(await screen.findByText('TEMPORAL')).toBeInTheDocument();
  });

  it("keeps the dialog open with the back end's refusal", async () => {
    const user = userEvent.setup();
    const fake = installFakeBackend();
    fake.respond('get_patients', []).reject('create_temporal_patient', 'El identificador no puede exceder 100 caracteres');
    const shown = vi.spyOn(notifications, 'show');
    await selector(fake);
    await user.click(screen.getByRole('button', { name: 'Paciente Temporal' }));
    const field = await screen.findByRole('textbox', { name: 'Identificador del paciente' });
    expect(screen.getByRole('button', { name: 'Crear' })).toBeDisabled();
    fireEvent.change(field, { target: { value: 'x' } });
    await user.click(screen.getByRole('button', { name: 'Crear' }));
    await waitFor(() => expect(shown.mock.calls.map(([n]) => [n.title, n.message, n.color])).toEqual([['Error', 'El identificador no puede exceder 100 caracteres', 'red']]));
    expect(screen.getByRole('textbox', { name: 'Identificador del paciente' })).toHaveValue('x');
  });
});
