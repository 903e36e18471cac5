import confetti from 'canvas-confetti';
import { act, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { flush, installFakeBackend, type FakeBackend } from '../../testing/fakeTransport';
import { renderScreen } from '../../testing/render';
import { LoginScreen } from './LoginScreen';

vi.mock('canvas-confetti', () => ({ default: vi.fn() }));

const NURSE = { _id: '12345678K', name: 'Ana Pérez', profile: 'enfermera' };

function backend(): FakeBackend {
  const fake = installFakeBackend();
  fake
    .respond('is_dev_mode', false)
    .respond('get_fingerprint_state', { state: 'waiting', user: null, timestamp: 1 })
    .respond('enable_fingerprint_reader', 'Fingerprint reader enabled')
    .respond('disable_fingerprint_reader', 'Fingerprint reader disabled')
    .respond('reset_fingerprint_state', 'Fingerprint state reset');
  return fake;
}

const readerCommands = (fake: FakeBackend) => fake.commandNames().filter((name) => name !== 'is_dev_mode');
const advance = async (ms: number) => {
  await act(async () => {
    vi.advanceTimersByTime(ms);
  });
  await flush();
};

describe('login by fingerprint', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  const setupUser = () => userEvent.setup({ advanceTimers: vi.advanceTimersByTime });

  it('switches the reader on, greets the identified user and switches it off 1000 ms later and on leaving', async () => {
    const user = setupUser();
    const fake = backend();
    renderScreen(<LoginScreen />);
    await user.click(screen.getByRole('button', { name: /Huella Digital/ }));
    await flush();
    expect(screen.getByText('Coloque su dedo en el lector')).toBeInTheDocument();
    expect(readerCommands(fake).sort()).toEqual(['enable_fingerprint_reader', 'get_fingerprint_state']);

    fake.emit('fingerprint-state-changed', { state: 'touched', user: null });
    expect(screen.getByText('Dedo detectado...')).toBeInTheDocument();
    fake.emit('fingerprint-state-changed', { state: 'identified', user: NURSE });
    expect(screen.getByText('¡Usuario identificado!')).toBeInTheDocument();
    expect(screen.getByText('Bienvenido, Ana Pérez')).toBeInTheDocument();

    await advance(999);
    expect(fake.callsOf('disable_fingerprint_reader')).toHaveLength(0);
    await advance(1);
    expect(readerCommands(fake).slice(2)).toEqual(['disable_fingerprint_reader', 'reset_fingerprint_state']);
    expect(screen.getByText('Coloque su dedo en el lector')).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: 'Volver' }));
    await flush();
    expect(readerCommands(fake).slice(4)).toEqual(['disable_fingerprint_reader', 'reset_fingerprint_state']);
    expect(screen.getByRole('button', { name: /Teclado Numérico/ })).toBeInTheDocument();
  });

  it('leaves the reader on for an identification without a user', async () => {
    const user = setupUser();
    const fake = backend();
    renderScreen(<LoginScreen />);
    await user.click(screen.getByRole('button', { name: /Huella Digital/ }));
    await flush();
    fake.emit('fingerprint-state-changed', { state: 'identified', user: null });
    expect(screen.getByText('¡Acceso concedido!')).toBeInTheDocument();
    await advance(3000);
    expect(fake.callsOf('disable_fingerprint_reader')).toHaveLength(0);
  });

  it('does not switch off a reader whose switch-on had not answered when the view went', async () => {
    const user = setupUser();
    const fake = backend();
    const enable = fake.defer('enable_fingerprint_reader');
    renderScreen(<LoginScreen />);
    await user.click(screen.getByRole('button', { name: /Huella Digital/ }));
    await user.click(screen.getByRole('button', { name: 'Volver' }));
    enable.resolve('Fingerprint reader enabled');
    await flush();
    expect(fake.callsOf('disable_fingerprint_reader')).toHaveLength(0);
  });

  it('offers a retry and the ID keypad after an unrecognised finger', async () => {
    const user = setupUser();
    const fake = backend();
    renderScreen(<LoginScreen />);
    await user.click(screen.getByRole('button', { name: /Huella Digital/ }));
    await flush();
    fake.emit('fingerprint-state-changed', { state: 'unidentified', user: null });
    expect(screen.getByText('Usuario no reconocido')).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: 'Intentar de Nuevo' }));
    await flush();
    expect(screen.getByText('Coloque su dedo en el lector')).toBeInTheDocument();

    fake.emit('fingerprint-state-changed', { state: 'unidentified', user: null });
    await user.click(screen.getByRole('button', { name: 'Usar ID' }));
    await flush();
    expect(fake.callsOf('disable_fingerprint_reader')).toHaveLength(1);
    expect(screen.getByText('ID de usuario')).toBeInTheDocument();
  });

  it('shows an unknown state with empty texts and does not listen when the first query fails', async () => {
    const user = setupUser();
    const fake = backend();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.reject('get_fingerprint_state', 'boom');
    renderScreen(<LoginScreen />);
    await user.click(screen.getByRole('button', { name: /Huella Digital/ }));
    await flush();
    expect(fake.listenerCount('fingerprint-state-changed')).toBe(0);
    expect(screen.getByText('Coloque su dedo en el lector')).toBeInTheDocument();
  });

  it('fires bursts on the first two badge taps and opens the release notes on the third', async () => {
    const user = setupUser();
    backend();
    renderScreen(<LoginScreen />);
    const badge = screen.getByRole('button', { name: '✦ Interfaz 3.0!' });
    await advance(3000);
    expect(badge).toHaveTextContent('🔥 El mejor parche!');
    await user.click(badge);
    await user.click(badge);
    expect(confetti).toHaveBeenCalledTimes(4);
    expect(screen.queryByText('Parche 3.0 — Notas de actualización')).not.toBeInTheDocument();
    await user.click(badge);
    expect(await screen.findByText('Parche 3.0 — Notas de actualización')).toBeInTheDocument();
    await advance(2200);
    const afterStream = vi.mocked(confetti).mock.calls.length;
    expect(afterStream).toBeGreaterThan(6);
    await user.click(badge);
    expect(confetti).toHaveBeenCalledTimes(afterStream + 2);
  });
});

describe('login by ID keypad', () => {
  async function openKeypad() {
    const user = userEvent.setup();
    const fake = backend();
    renderScreen(<LoginScreen />);
    await user.click(screen.getByRole('button', { name: /Teclado Numérico/ }));
    const tap = async (keys: string) => {
      for (const key of keys) await user.click(screen.getByRole('button', { name: key }));
    };
    return { user, fake, tap };
  }

  it('sends the ID as typed, with K, at most ten characters', async () => {
    const { user, fake, tap } = await openKeypad();
    fake.respond('authenticate_with_id', NURSE);
    expect(screen.getByRole('button', { name: 'Ingresar al Sistema' })).toBeDisabled();
    await tap('123456789K0');
    expect(screen.getByTestId('id-entry')).toHaveTextContent('123456789K');
    await user.click(screen.getByRole('button', { name: 'Borrar' }));
    await tap('K');
    await user.click(screen.getByRole('button', { name: 'Ingresar al Sistema' }));
    await waitFor(() => expect(fake.callsOf('authenticate_with_id').map((c) => c.args)).toEqual([{ userId: '123456789K' }]));
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
  });

  it('shows its own text for any failure and starts over on retry', async () => {
    const { user, fake, tap } = await openKeypad();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.reject('authenticate_with_id', 'Usuario no encontrado');
    await tap('42');
    await user.click(screen.getByRole('button', { name: 'Ingresar al Sistema' }));
    await waitFor(() => expect(screen.getByRole('alert')).toHaveTextContent('ID no encontrado. Intenta de nuevo.'));
    expect(screen.getByTestId('id-entry')).toHaveTextContent('42');

    await user.click(screen.getByRole('button', { name: 'Intentar de Nuevo' }));
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    expect(screen.getByText('ID de usuario')).toBeInTheDocument();

    fake.respond('authenticate_with_id', null);
    await tap('7');
    await user.click(screen.getByRole('button', { name: 'Ingresar al Sistema' }));
    await waitFor(() => expect(screen.getByRole('alert')).toBeInTheDocument());
    await tap('8');
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Borrar todo' }));
    await waitFor(() => expect(screen.getByText('ID de usuario')).toBeInTheDocument());
  });

  it('reads "Buscando..." while the back end looks the user up', async () => {
    const { user, fake, tap } = await openKeypad();
    const answer = fake.defer('authenticate_with_id');
    await tap('9');
    await user.click(screen.getByRole('button', { name: 'Ingresar al Sistema' }));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Buscando...' })).toBeInTheDocument());
    answer.resolve(NURSE);
    await waitFor(() => expect(screen.getByRole('button', { name: 'Ingresar al Sistema' })).toBeInTheDocument());
  });
});
