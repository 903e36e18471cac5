import { screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import type { UserRecord } from '../../ipc/records';
import { flush, installFakeBackend } from '../../testing/fakeTransport';
import { renderScreen } from '../../testing/render';
import { MenuScreen } from './MenuScreen';

async function showMenu(user: UserRecord | null, devMode: boolean | 'fails') {
  const fake = installFakeBackend();
  if (devMode === 'fails') fake.reject('is_dev_mode', 'Global config not initialized');
  else fake.respond('is_dev_mode', devMode);
  const onNavigate = vi.fn();
  const onLogout = vi.fn();
  renderScreen(<MenuScreen onNavigate={onNavigate} onLogout={onLogout} user={user} />);
  await flush();
  const titles = (selector: string) => [...document.querySelectorAll(selector)].map((el) => el.querySelector('p')?.textContent);
  // Read on demand: the development-mode items come with their own answer.
  return { onNavigate, onLogout, items: () => ({ cards: titles('.menu-card'), tiles: titles('.menu-tile') }) };
}

describe('menu', () => {
  it.each([
    ['enfermera', false, ['Dispensar Material', 'Devoluciones'], []],
    ['tecnico', false, ['Dispensar Material', 'Devoluciones'], []],
    ['operador', false, ['Dispensar Material', 'Devoluciones', 'Gestión de Inventario'], ['Administración', 'Configuración']],
    ['tecnico', true, ['Dispensar Material', 'Devoluciones', 'Vista de Depuración'], []],
    ['operador', true, ['Dispensar Material', 'Devoluciones', 'Gestión de Inventario'], ['Administración', 'Vista de Depuración', 'Configuración']],
    ['tecnico', 'fails', ['Dispensar Material', 'Devoluciones'], []],
  ] as const)('%s with development mode %s', async (profile, devMode, cards, tiles) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const menu = await showMenu({ name: 'Ana', profile }, devMode);
    await waitFor(() => expect(menu.items()).toEqual({ cards, tiles }));
  });

  it('hides every item needing a permission without a user, and names an unnamed user "Usuario"', async () => {
    const menu = await showMenu(null, false);
    expect(menu.items().cards).toEqual(['Dispensar Material', 'Devoluciones']);
    expect(screen.getByText('Usuario')).toBeInTheDocument();
  });

  it('hands the chosen item and the logout to the router', async () => {
    const user = userEvent.setup();
    const menu = await showMenu({ name: 'Olga', profile: 'operador' }, false);
    expect(screen.getByText('Olga')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: /Configuración/ }));
    await user.click(screen.getByRole('button', { name: /Gestión de Inventario/ }));
    await user.click(screen.getByRole('button', { name: /Cerrar Sesión/ }));
    await waitFor(() => expect(menu.onNavigate.mock.calls).toEqual([['settings'], ['inventory-management']]));
    expect(menu.onLogout).toHaveBeenCalledTimes(1);
  });
});
