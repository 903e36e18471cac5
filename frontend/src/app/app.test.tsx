import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeAll, describe, expect, it, onTestFinished, vi } from 'vitest';
import { flush, installFakeBackend, type FakeBackend } from '../testing/fakeTransport';
import { App } from './App';
import { INITIAL_DRILL_DOWN, storeNavigationData } from './drillDown';
import { resolveScene, type ScreenId } from './scenes';
import { SCREENS } from './screens';

// The screens these walks reach load on first use; loading their scripts here keeps a busy
// machine's module loading out of the waits below.
beforeAll(() => Promise.all([import('./families/menu'), import('./families/feedback')]));

const NURSE = { _id: '12345678K', name: 'Ana Pérez', profile: 'enfermera' };
const OPERATOR = { _id: '11111111', name: 'Olga Díaz', profile: 'operador' };

async function startApp(): Promise<FakeBackend> {
  const fake = installFakeBackend();
  fake.respond('get_active_cabinet_id', 'CAB-001').respond('is_dev_mode', false).respond('navigate_to_scene', ({ scene }) => `Navigated to: ${scene}`);
  fake.respond('get_fingerprint_state', { state: 'waiting', user: null });
  render(<App />);
  await flush();
  return fake;
}

describe('scene navigation', () => {
  it('starts on the login screen and changes scene only when the back end says so', async () => {
    const user = userEvent.setup();
    const fake = await startApp();
    expect(screen.getByText('Gestión de Medicamentos')).toBeInTheDocument();

    fake.emit('navigate-to-scene', { scene: 'menu', user_data: NURSE });
    expect(await screen.findByText('Ana Pérez')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: /Dispensar Material/ })).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: /Cerrar Sesión/ }));
    await waitFor(() => expect(fake.callsOf('navigate_to_scene').map((c) => c.args)).toEqual([{ scene: 'feedback-screen' }]));
    // Asked, not switched: still the menu until the event comes.
    expect(screen.getByText('Menú Principal')).toBeInTheDocument();

    fake.emit('navigate-to-scene', { scene: 'feedback-screen', user_data: null });
    expect(await screen.findByText('¡Gracias por usar nuestro sistema!')).toBeInTheDocument();
  });

  it('keeps the user across navigations without user data and forgets it at the login screen', async () => {
    const fake = await startApp();
    fake.emit('navigate-to-scene', { scene: 'menu', user_data: OPERATOR });
    expect(await screen.findAllByRole('button', { name: /Configuración/ })).toHaveLength(1);

    fake.emit('navigate-to-scene', { scene: 'alerts', user_data: null });
    fake.emit('navigate-to-scene', { scene: 'menu', user_data: null });
    expect(screen.getByText('Olga Díaz')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: /Gestión de Inventario/ })).toBeInTheDocument();

    fake.emit('navigate-to-scene', { scene: 'main', user_data: null });
    fake.emit('navigate-to-scene', { scene: 'menu' });
    expect(screen.getByText('Usuario')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: /Gestión de Inventario/ })).not.toBeInTheDocument();
  });

  it('asks the back end to open the cabinet instead of navigating to cabinet access', async () => {
    const user = userEvent.setup();
    const original = SCREENS.dispense;
    // A stand-in screen that leads to cabinet access, as the operation screens do.
    SCREENS.dispense = ({ onNavigate }) => <button onClick={() => onNavigate('cabinet-access')}>Abrir gabinete</button>;
    try {
      const fake = await startApp();
      fake.respond('open_cabinet', 'Authentication required');
      fake.emit('navigate-to-scene', { scene: 'dispense', user_data: OPERATOR });
      fake.calls.length = 0;
      await user.click(screen.getByRole('button', { name: 'Abrir gabinete' }));
      await waitFor(() => expect(fake.commandNames()).toEqual(['open_cabinet']));
    } finally {
      SCREENS.dispense = original;
    }
  });

  it('shows the login screen for a scene no screen knows', async () => {
    const fake = await startApp();
    fake.emit('navigate-to-scene', { scene: 'menu', user_data: NURSE });
    fake.emit('navigate-to-scene', { scene: 'no-such-scene' });
    expect(screen.getByText('Gestión de Medicamentos')).toBeInTheDocument();
  });

  it('logs a failed navigation request and stays', async () => {
    const user = userEvent.setup();
    const fake = await startApp();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.emit('navigate-to-scene', { scene: 'menu', user_data: NURSE });
    fake.reject('navigate_to_scene', 'Failed to navigate');
    await user.click(await screen.findByRole('button', { name: /Devoluciones/ }));
    await waitFor(() => expect(error).toHaveBeenCalledWith('Failed to navigate to return:', 'Failed to navigate'));
    expect(screen.getByText('Menú Principal')).toBeInTheDocument();
  });
});

describe('scene table', () => {
  it.each([
    ['main', { screen: 'login' }],
    ['authentication', { screen: 'login' }],
    ['dispense', { screen: 'dispense', back: 'menu' }],
    ['fingerprint-enroll', { screen: 'fingerprint-enroll', back: 'fingerprint-settings' }],
    ['wifi-settings', { screen: 'wifi-settings', back: 'router-management' }],
    ['activity-filtered', { screen: 'activity-filtered', back: 'dashboard' }],
    ['inventory-management-cart', { screen: 'inventory-management', back: 'menu', cartReview: true }],
    ['inventory-management-cart:C', { screen: 'inventory-management', back: 'menu', cartReview: true, cartReturnDoor: 'C' }],
    ['door-detail-B', { screen: 'door-detail', door: 'B' }],
    ['door-detail-', { screen: 'login' }],
    ['door-detail-b', { screen: 'login' }],
    ['constructor', { screen: 'login' }],
  ])('%s', (scene, route) => {
    expect(resolveScene(scene)).toEqual(route);
  });

  it('stores where users and door screens return to', () => {
    const fromDashboard = storeNavigationData(INITIAL_DRILL_DOWN, 'users-list', undefined, 'dashboard');
    expect(fromDashboard.usersReturnScene).toBe('dashboard');
    expect(storeNavigationData(fromDashboard, 'users-list', undefined, 'menu').usersReturnScene).toBe('menu');

    const fromTop = storeNavigationData(INITIAL_DRILL_DOWN, 'door-detail-A', { highlightShelf: 2, highlightPosition: 3 }, 'top-dispensed');
    expect(fromTop).toMatchObject({ doorReturnScene: 'top-dispensed', highlight: { shelf: 2, position: 3 }, alertFocus: null });
    const fromInventory = storeNavigationData(fromTop, 'door-detail-A', {}, 'inventory-management');
    expect(fromInventory).toMatchObject({ doorReturnScene: 'inventory-management', highlight: null });
  });

  it('files transaction lists by target', () => {
    const list = [{ id: 'e1' }];
    expect(storeNavigationData(INITIAL_DRILL_DOWN, 'video-sessions', { transactions: list }, 'dashboard').sessions).toBe(list);
    expect(storeNavigationData(INITIAL_DRILL_DOWN, 'top-dispensed', { transactions: list }, 'dashboard').topDispensed).toBe(list);
    const activity = storeNavigationData(INITIAL_DRILL_DOWN, 'activity-filtered', { transactions: list, hour: 9, userId: 'u1', product: null }, 'dashboard');
    expect(activity).toMatchObject({ activity: { transactions: list, hour: 9, userId: 'u1', product: null }, userId: 'u1' });
    expect(storeNavigationData(INITIAL_DRILL_DOWN, 'filtered-inventory', { inventory: list }, 'dashboard').filterView).toBeNull();
  });
});

describe('scene guard', () => {
  const TECHNICIAN = { _id: '33333333', name: 'Tomás Vera', profile: 'tecnico' };
  const GUARDED: ScreenId[] = ['settings', 'dashboard', 'users-list', 'admin', 'debug-view', 'transaccion-detalle'];
  const shown = () => screen.queryByText('Pantalla protegida');

  async function openGuarded(): Promise<FakeBackend> {
    const originals = new Map(GUARDED.map((id) => [id, SCREENS[id]]));
    for (const id of GUARDED) SCREENS[id] = () => <p>Pantalla protegida</p>;
    onTestFinished(() => originals.forEach((render, id) => (SCREENS[id] = render)));
    return startApp();
  }

  type DevMode = boolean | 'rejected';
  it.each<[string, Record<string, unknown> | null, DevMode, string | null]>([
    ['settings', OPERATOR, false, null],
    ['admin', OPERATOR, false, null],
    ['settings', NURSE, false, 'menu'],
    ['dashboard', TECHNICIAN, false, 'menu'],
    ['admin', TECHNICIAN, true, 'menu'],
    // The guard comes before the drill-down's own return to the dashboard.
    ['transaccion-detalle', TECHNICIAN, false, 'menu'],
    ['users-list', null, false, 'main'],
    ['debug-view', NURSE, true, null],
    ['debug-view', OPERATOR, false, 'menu'],
    ['debug-view', OPERATOR, 'rejected', 'menu'],
    ['debug-view', null, true, 'main'],
  ])('%s for %j with development mode %s: sent to %s', async (scene, user, devMode, target) => {
    const fake = await openGuarded();
    if (devMode === 'rejected') fake.reject('is_dev_mode', 'Global config not initialized');
    else fake.respond('is_dev_mode', devMode);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.calls.length = 0;
    fake.emit('navigate-to-scene', { scene, user_data: user });
    // The guard may wait for development mode: wait for its outcome, then check the other half.
    if (target) await waitFor(() => expect(fake.callsOf('navigate_to_scene').map((c) => c.args)).toEqual([{ scene: target }]));
    else await waitFor(() => expect(shown()).not.toBeNull());
    expect(shown() !== null).toBe(target === null);
    expect(fake.callsOf('navigate_to_scene').map((c) => c.args)).toEqual(target ? [{ scene: target }] : []);
    expect(fake.callsOf('is_dev_mode')).toHaveLength(scene === 'debug-view' && user ? 1 : 0);
  });

  it('shows the debug view nothing and sends nowhere until development mode has answered', async () => {
    const fake = await openGuarded();
    const answer = fake.defer('is_dev_mode');
    fake.calls.length = 0;
    fake.emit('navigate-to-scene', { scene: 'debug-view', user_data: OPERATOR });
    await flush();
    expect(shown()).toBeNull();
    expect(fake.callsOf('navigate_to_scene')).toEqual([]);
    answer.resolve(true);
    await waitFor(() => expect(shown()).not.toBeNull());
    expect(fake.callsOf('navigate_to_scene')).toEqual([]);
  });
});
