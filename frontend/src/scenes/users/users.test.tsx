import { screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { installFakeBackend } from '../../testing/fakeTransport';
import { renderScreen } from '../../testing/render';
import { initialsOf } from '../../model/presentation';
import { formatCount } from '../../text/numbers';
import { formatRut, isValidRut, nextRutEntry, normalizeRut, rutCheckDigit } from './rut';
import { UserCreateScreen, UserEditScreen } from './UserFormScreens';

describe('RUT', () => {
  it.each([
    ['12.345.678-5', '123456785'],
    [' 7 654 321-6 ', '76543216'],
    ['10.000.013-k', '10000013K'],
    ['abc-1', '1'],
    ['', ''],
  ])('%j normalises to %j', (typed, normal) => {
    expect(normalizeRut(typed)).toBe(normal);
  });

  it.each([
    ['12345678', '5'],
    ['10000013', 'K'],
    ['45', '0'],
    ['11111111', '1'],
    ['1', '9'],
  ])('body %s has check digit %s', (body, digit) => {
    expect(rutCheckDigit(body)).toBe(digit);
  });

  it.each([
    ['12.345.678-5', true],
    ['123456785', true],
    ['10000013k', true],
    ['10000013K', true],
    ['4-5-0', true],
    ['12345678-4', false],
    ['1', false],
    ['K', false],
    ['1K345678-5', false],
    ['', false],
  ])('%j valid: %s', (rut, valid) => {
    expect(isValidRut(rut)).toBe(valid);
  });

  it.each([
    ['123456785', '12.345.678-5'],
    ['76543216', '7.654.321-6'],
    ['10K', '10-K'],
    ['1', '1'],
    ['', ''],
  ])('%j displays as %j', (rut, shown) => {
    expect(formatRut(rut)).toBe(shown);
  });

  it.each([
    ['', '12.345.678-5', '123456785'],
    ['12345678', '1234567890', '12345678'],
    ['', '12.345.678-k', '12345678K'],
    ['1234', '1234a', '1234'],
  ])('from %j typing %j leaves %j', (previous, typed, next) => {
    expect(nextRutEntry(previous, typed)).toBe(next);
  });
});

describe('initials and counts', () => {
  it.each([
    ['Ana', 'Pérez', undefined, 'AP'],
    ['ana', null, 'maría', 'AM'],
    [null, null, null, '??'],
    ['', '', '', '??'],
  ])('%j %j %j gives %s', (name, last, second, initials) => {
    expect(initialsOf(name, last, second)).toBe(initials);
  });

  it('a quantity of 1234 reads 1.234', () => {
    expect(formatCount(1234)).toBe('1.234');
    expect(formatCount(5)).toBe('5');
  });
});

// Pasted whole: one change per field, as the on-screen keyboard's writes arrive.
const type = async (ui: ReturnType<typeof userEvent.setup>, label: RegExp, text: string) => {
  await ui.click(screen.getByLabelText(label));
  await ui.paste(text);
};

describe('user form', () => {
  it('shows each field message and sends nothing', async () => {
    const ui = userEvent.setup();
    const fake = installFakeBackend();
    renderScreen(<UserCreateScreen onUsersNavigate={() => {}} />);
    await type(ui, /^RUT/, '12345678-4');
    await ui.click(screen.getByRole('button', { name: 'Crear Usuario' }));
    await waitFor(() => expect(screen.getByText('Nombre es requerido')).toBeInTheDocument());
    expect(screen.getByText('Apellido es requerido')).toBeInTheDocument();
    expect(screen.getByText('RUT invalido')).toBeInTheDocument();
    expect(screen.getByText('Corrige los errores marcados en el formulario')).toBeInTheDocument();
    expect(fake.commandNames()).not.toContain('create_user');
  });

  it('sends trimmed values with the RUT in normal form, once for two presses, and shows a refusal', async () => {
    const ui = userEvent.setup();
    const fake = installFakeBackend();
    const answer = fake.defer('create_user');
    const went: string[] = [];
    renderScreen(<UserCreateScreen onUsersNavigate={(scene) => went.push(scene)} />);
    await type(ui, /^Nombre/, '  Eva ');
    await type(ui, /^Apellido/, 'Soto ');
    await type(ui, /^RUT/, '12.345.678-5');
    expect(screen.getByLabelText(/^RUT \(12\.345\.678-5\)/)).toHaveValue('123456785');
    const create = screen.getByRole('button', { name: 'Crear Usuario' });
    create.click();
    create.click();
    await waitFor(() =>
      expect(fake.callsOf('create_user').map((c) => c.args)).toEqual([
        {
          userData: { name: 'Eva', second_name: '', last_name: 'Soto', rut: '123456785', profile: 'tecnico', has_restricted_medication_access: false, email: '', phone: '' },
        },
      ]),
    );
    answer.reject('Se requiere una sesión de operador activa');
    expect(await screen.findByText('Se requiere una sesión de operador activa')).toBeInTheDocument();
    expect(went).toEqual([]);
  });

  it.each([
    [{ success: false, data: null, error: 'Ya existe un documento con este ID' }, 'Ya existe un documento con este ID'],
    [{ success: false, data: null, error: null }, 'Error al crear usuario'],
  ])('an unsuccessful answer %j shows %s', async (reply, text) => {
    const ui = userEvent.setup();
    installFakeBackend().respond('create_user', reply);
    renderScreen(<UserCreateScreen onUsersNavigate={() => {}} />);
    await type(ui, /^Nombre/, 'Eva');
    await type(ui, /^Apellido/, 'Soto');
    await type(ui, /^RUT/, '123456785');
    await ui.click(screen.getByRole('button', { name: 'Crear Usuario' }));
    expect(await screen.findByText(text)).toBeInTheDocument();
  });

  it('edits with the RUT disabled yet sent, and goes back to the list when saved', async () => {
    const ui = userEvent.setup();
    const fake = installFakeBackend().respond('update_user', { success: true, data: {}, error: null });
    const went: string[] = [];
    renderScreen(
      <UserEditScreen user={{ _id: '123456785', rut: '12.345.678-5', name: 'Eva', last_name: 'Soto', profile: null }} onUsersNavigate={(scene) => went.push(scene)} onLogout={() => {}} />,
    );
    expect(screen.getByText('Editar: Eva Soto')).toBeInTheDocument();
    expect(screen.getByLabelText(/^RUT/)).toBeDisabled();
    await ui.click(screen.getByRole('button', { name: 'Guardar Cambios' }));
    await waitFor(() => expect(went).toEqual(['users-list']));
    expect(fake.callsOf('update_user')[0]!.args).toMatchObject({ userId: '123456785', userData: { rut: '123456785', profile: 'tecnico' } });
  });
});
