import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { App } from '../../app/App';
import { flush, installFakeBackend } from '../../testing/fakeTransport';

// The screen's script loads on first use; loaded here, a busy machine's module loading stays out
// of the wait for the screen.
beforeAll(() => import('../../app/families/feedback'));

describe('feedback screen', () => {
  it('ends the session only on continue, stays when that fails, and tries again on a second press', async () => {
    const user = userEvent.setup();
    const fake = installFakeBackend();
    fake.respond('get_active_cabinet_id', 'CAB-001').respond('is_dev_mode', false).respond('navigate_to_scene', ({ scene }) => `Navigated to: ${scene}`);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    render(<App />);
    await flush();
    fake.emit('navigate-to-scene', { scene: 'feedback-screen', user_data: null });
    expect(await screen.findByRole('img', { name: 'Código QR de la encuesta de satisfacción' })).toBeInTheDocument();
    expect(fake.callsOf('clear_user_session')).toHaveLength(0);

    fake.reject('clear_user_session', 'database is locked');
    await user.click(screen.getByRole('button', { name: /Continuar al Inicio/ }));
    await flush();
    expect(fake.callsOf('navigate_to_scene')).toHaveLength(0);
    expect(screen.getByText('¡Gracias por usar nuestro sistema!')).toBeInTheDocument();

    fake.respond('clear_user_session', 'User session cleared');
    await user.click(screen.getByRole('button', { name: /Continuar al Inicio/ }));
    await waitFor(() =>
      expect(fake.commandNames().filter((name) => name === 'clear_user_session' || name === 'navigate_to_scene')).toEqual([
        'clear_user_session',
        'clear_user_session',
        'navigate_to_scene',
      ]),
    );
    expect(fake.callsOf('navigate_to_scene')[0]!.args).toEqual({ scene: 'main' });
  });
});
