import { screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import type { UserRecord } from '../../ipc/records';
import { flush, installFakeBackend, type FakeBackend } from '../../testing/fakeTransport';
import { renderScreen } from '../../testing/render';
import { enrollKey, enrollName, enrollStatusText, errorOf, isDuplicateError, stepOf } from './enrollState';
import { FingerprintEnrollScreen } from './FingerprintEnrollScreen';

describe('enrolment texts', () => {
  it.each([
    ['Fingerprint already enrolled', true],
    ['slot OCCUPIED', true],
    ['Duplicated template', true],
    ['timeout', false],
    [null, false],
  ])('%s counts as a duplicate: %s', (text, duplicate) => {
    expect(isDuplicateError(text)).toBe(duplicate);
  });

  it.each([
    ['idle', null, 'Presiona "Iniciar Enrolamiento" para comenzar'],
    ['step2', null, 'Levanta el dedo y vuelve a colocarlo...'],
    ['success', null, '¡Huella enrolada exitosamente!'],
    ['error', 'Already registered', 'Esta huella ya esta registrada. Usa "Identificar Propietario" para ver a quien pertenece.'],
    ['error', 'Sensor timeout', 'Sensor timeout'],
    ['error', '', 'Ocurrió un error. Intenta de nuevo.'],
    ['error', null, 'Ocurrió un error. Intenta de nuevo.'],
  ] as const)('%s with error %s reads %s', (state, error, text) => {
    expect(enrollStatusText(state, error)).toBe(text);
  });

  it.each([
    [{ _id: 'ID1', rut: 'R1', name: 'Ana' }, 'ID1', 'Ana'],
    [{ rut: 'R1', nombre: 'Beto' }, 'R1', 'Beto'],
    [{ name: '' }, '', ''],
    [null, '', ''],
  ] as const)('user %j enrols under %s as %s', (user, key, name) => {
    expect(enrollKey(user as UserRecord | null)).toBe(key);
    expect(enrollName(user as UserRecord | null)).toBe(name);
  });

  it('reads only steps 1 to 3 and only text errors', () => {
    expect([{ step: 2 }, { step: 4 }, { step: '1' }, null, 'x'].map(stepOf)).toEqual([2, null, null, null, null]);
    expect([{ error: 'x' }, { error: 5 }, {}, null].map(errorOf)).toEqual(['x', null, null, null]);
  });
});

function enrollBackend(): FakeBackend {
  return installFakeBackend()
    .respond('get_fingerprint_state', { state: 'waiting', user: null })
    .respond('reset_fingerprint_state', 'Fingerprint state reset')
    .respond('enable_fingerprint_reader', 'ok')
    .respond('disable_fingerprint_reader', 'ok')
    .respond('start_fingerprint_enroll', 'Enroll started')
    .respond('cancel_fingerprint_enroll', 'ok');
}

async function showEnroll(user: UserRecord = { _id: '22222222', name: 'Olga Ruiz' }) {
  const onBack = vi.fn();
  const view = renderScreen(<FingerprintEnrollScreen user={user} onBack={onBack} onLogout={() => {}} />);
  await flush();
  return { onBack, view };
}

async function startEnrolment(ui: ReturnType<typeof userEvent.setup>) {
  await ui.click(screen.getByRole('button', { name: /Iniciar Enrolamiento/ }));
  await ui.click(await screen.findByRole('button', { name: /Reemplazar/ }));
  // The dialog's closing transition can outlast waitFor's 1 s on a loaded machine.
  await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull(), { timeout: 5000 });
}

/** The "Volver" buttons: the header's back tile, and the body's own once leaving is offered. */
const volver = () => screen.queryAllByRole('button', { name: 'Volver' });

describe('enrolment screen', () => {
  it('walks three steps to success, then tests the finger with the reader on and off', async () => {
    const ui = userEvent.setup();
    const fake = enrollBackend();
    await showEnroll({ rut: '9-9', name: 'Rut Only' });
    await startEnrolment(ui);
    expect(fake.callsOf('start_fingerprint_enroll').map((c) => c.args)).toEqual([{ userRut: '9-9' }]);
    expect(screen.getByTestId('enroll-status')).toHaveTextContent('Coloca tu dedo en el lector...');
    for (const step of [1, 2, 3]) fake.emit('fingerprint-enroll-step', { step });
    expect(screen.getByTestId('enroll-step-2')).toHaveAttribute('data-mark', 'done');
    expect(screen.getByTestId('enroll-step-3')).toHaveAttribute('data-mark', 'current');
    fake.emit('fingerprint-enroll-success', { ok: true });
    await ui.click(screen.getByRole('button', { name: /Probar Huella/ }));
    await waitFor(() => expect(fake.commandNames()).toContain('enable_fingerprint_reader'));
    fake.emit('fingerprint-state-changed', { state: 'identified', user: { name: 'Rut Only' } });
    expect(screen.getByTestId('enroll-test')).toHaveTextContent('✅ Identificado: Rut Only');
    await waitFor(() => expect(fake.callsOf('disable_fingerprint_reader')).toHaveLength(1));
    expect(volver()).toHaveLength(2);
  });

  it('shows a refused start as an error that offers a retry without the dialog', async () => {
    const ui = userEvent.setup();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const fake = enrollBackend().reject('start_fingerprint_enroll', 'Failed to start enroll: no connection');
    await showEnroll();
    await startEnrolment(ui);
    expect(screen.getByTestId('enroll-status')).toHaveTextContent('Failed to start enroll: no connection');
    fake.respond('start_fingerprint_enroll', 'Enroll started');
    await ui.click(screen.getByRole('button', { name: /Reintentar/ }));
    await flush();
    expect(screen.queryByText('¿Reemplazar huella existente?')).not.toBeInTheDocument();
    expect(fake.callsOf('start_fingerprint_enroll')).toHaveLength(2);
    expect(screen.getByTestId('enroll-status')).toHaveTextContent('Coloca tu dedo en el lector...');
  });

  it('shows an owner the reader recognised during the steps and then offers no owner search', async () => {
    const ui = userEvent.setup();
    const fake = enrollBackend();
    await showEnroll();
    await startEnrolment(ui);
    fake.emit('fingerprint-state-changed', { state: 'identified', user: { rut: '11111111' } });
    fake.emit('fingerprint-enroll-error', { error: 'duplicated' });
    expect(screen.getByTestId('enroll-owner')).toHaveTextContent('Esta huella ya esta registrada para: 11111111');
    expect(screen.queryByRole('button', { name: /Identificar Propietario/ })).not.toBeInTheDocument();
  });

  it('searches the owner after an "already" error and offers leaving once the reader answered', async () => {
    const ui = userEvent.setup();
    const fake = enrollBackend();
    await showEnroll();
    await startEnrolment(ui);
    fake.emit('fingerprint-enroll-error', { error: 'Fingerprint ALREADY exists' });
    await ui.click(screen.getByRole('button', { name: /Identificar Propietario/ }));
    await waitFor(() => expect(screen.getByTestId('enroll-identify')).toHaveTextContent('Coloca el dedo en el lector para identificar al propietario...'));
    expect(volver()).toHaveLength(1);
    fake.emit('fingerprint-state-changed', { state: 'unidentified', user: null });
    expect(screen.getByTestId('enroll-identify')).toHaveTextContent('No se pudo identificar al propietario de esta huella');
    expect(volver()).toHaveLength(2);
  });

  it.each([
    ['the back tile', async (ui: ReturnType<typeof userEvent.setup>) => ui.click(volver()[0]!)],
    ['"Cancelar"', async (ui: ReturnType<typeof userEvent.setup>) => ui.click(screen.getByRole('button', { name: /Cancelar/ }))],
    ['the screen going away', async () => {}],
  ])('sends one cancel when left mid-steps by %s', async (_, act) => {
    const ui = userEvent.setup();
    const fake = enrollBackend();
    const { view } = await showEnroll();
    await startEnrolment(ui);
    fake.emit('fingerprint-enroll-step', { step: 2 });
    await act(ui);
    await flush();
    view.unmount();
    await waitFor(() => expect(fake.callsOf('cancel_fingerprint_enroll')).toHaveLength(1));
  });

  it('switches a reader left on for a test off once when the screen goes', async () => {
    const ui = userEvent.setup();
    const fake = enrollBackend();
    const { view } = await showEnroll();
    await startEnrolment(ui);
    fake.emit('fingerprint-enroll-success', { ok: true });
    await ui.click(screen.getByRole('button', { name: /Probar Huella/ }));
    await flush();
    view.unmount();
    await waitFor(() => expect(fake.callsOf('disable_fingerprint_reader')).toHaveLength(1));
    expect(fake.commandNames()).not.toContain('cancel_fingerprint_enroll');
  });

  it('ignores odd reader events and leaves nothing to cancel when idle', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const fake = enrollBackend();
    const { view } = await showEnroll();
    fake.emitRaw('fingerprint-enroll-step', { step: 7 });
    fake.emitRaw('fingerprint-enroll-step', null);
    await waitFor(() => expect(screen.getByTestId('enroll-status')).toHaveTextContent('Presiona'));
    fake.emit('fingerprint-enroll-error', { error: 42 } as never);
    expect(screen.getByTestId('enroll-status')).toHaveTextContent('Ocurrió un error. Intenta de nuevo.');
    view.unmount();
    await flush();
    expect(fake.commandNames()).not.toContain('cancel_fingerprint_enroll');
  });
});
