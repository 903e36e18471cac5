import { MantineProvider } from '@mantine/core';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { theme } from '../theme/theme';
import { Notices, OPERATION_FLOW, notifications } from './notices';

const shownTexts = () => [...document.querySelectorAll('.tarvo-notice')].map((notice) => notice.textContent);

beforeEach(() => {
  vi.useFakeTimers();
  render(
    <MantineProvider theme={theme}>
      <Notices />
    </MantineProvider>,
  );
});

afterEach(() => {
  act(() => notifications.clean());
});

const show = (...args: Parameters<typeof notifications.show>) => {
  let id = '';
  act(() => {
    id = notifications.show(...args);
  });
  return id;
};
const wait = (ms: number) => act(() => vi.advanceTimersByTime(ms));

describe('notices', () => {
  it('a newer notice of a flow takes the place of the one on screen; others stack beside it', () => {
    show({ message: 'otro' });
    show({ flow: OPERATION_FLOW, message: 'grabando' });
    const place = document.querySelectorAll('.tarvo-notice')[0];
    show({ flow: OPERATION_FLOW, message: 'guardado' });
    show({ flow: OPERATION_FLOW, message: 'exitosa' });
    // Newest nearest the corner: the flow's notice stays above the older one it came after.
    expect(shownTexts()).toEqual(['exitosa', 'otro']);
    expect(document.querySelectorAll('.tarvo-notice')[0]).toBe(place);
    show({ flow: 'scan', message: 'escaneado' });
    expect(shownTexts()).toEqual(['escaneado', 'exitosa', 'otro']);
  });

  it.each([
    ['closes by itself', () => wait(1000)],
    ['is closed by its button', () => fireEvent.click(within(screen.getByText('exitosa').closest('.tarvo-notice') as HTMLElement).getByRole('button'))],
  ])("keeps a flow's outcome on screen against a later step, which takes its place once the outcome %s", (_, close) => {
    show({ flow: OPERATION_FLOW, outcome: true, message: 'exitosa', autoClose: 5000 });
    const place = document.querySelector('.tarvo-notice');
    show({ flow: OPERATION_FLOW, message: 'video asociado', autoClose: 2000 });
    // The step's own time does not run while it waits.
    wait(4000);
    expect(shownTexts()).toEqual(['exitosa']);
    close();
    expect(shownTexts()).toEqual(['video asociado']);
    expect(document.querySelector('.tarvo-notice')).toBe(place);
    wait(1999);
    expect(shownTexts()).toEqual(['video asociado']);
    wait(1);
    expect(shownTexts()).toEqual([]);
  });

  it('steps that wait behind an outcome show in the order they came; a later outcome still replaces it at once', () => {
    show({ flow: OPERATION_FLOW, outcome: true, message: 'puerta sin cerrar', autoClose: false });
    show({ flow: OPERATION_FLOW, message: 'deteniendo', autoClose: 1000 });
    show({ flow: OPERATION_FLOW, message: 'guardado', autoClose: 1000 });
    expect(shownTexts()).toEqual(['puerta sin cerrar']);
    const outcome = show({ flow: OPERATION_FLOW, outcome: true, message: 'exitosa', autoClose: false });
    expect(shownTexts()).toEqual(['exitosa']);
    act(() => notifications.hide(outcome));
    expect(shownTexts()).toEqual(['deteniendo']);
    // A step that comes now joins the end of the line rather than jumping it.
    show({ flow: OPERATION_FLOW, message: 'asociado', autoClose: 1000 });
    expect(shownTexts()).toEqual(['deteniendo']);
    wait(1000);
    expect(shownTexts()).toEqual(['guardado']);
    wait(1000);
    expect(shownTexts()).toEqual(['asociado']);
    wait(1000);
    expect(shownTexts()).toEqual([]);
  });

  it('an outcome pushes the step on screen behind it; a step whose time ran out is not brought back', () => {
    show({ flow: OPERATION_FLOW, message: 'grabando', autoClose: 1000 });
    wait(1000);
    show({ flow: OPERATION_FLOW, message: 'video asociado', autoClose: 2000 });
    wait(500);
    show({ flow: OPERATION_FLOW, outcome: true, message: 'exitosa', autoClose: 5000 });
    expect(shownTexts()).toEqual(['exitosa']);
    wait(5000);
    // Back with its whole time.
    expect(shownTexts()).toEqual(['video asociado']);
    wait(2000);
    expect(shownTexts()).toEqual([]);
  });

  it('a waiting step can be updated or closed by its id before it shows', () => {
    const onClose = vi.fn();
    show({ flow: OPERATION_FLOW, outcome: true, message: 'exitosa', autoClose: 1000 });
    const stopping = show({ flow: OPERATION_FLOW, message: 'deteniendo', autoClose: false, onClose });
    const saving = show({ flow: OPERATION_FLOW, message: 'guardando', autoClose: false });
    show({ id: saving, flow: OPERATION_FLOW, message: 'guardado', autoClose: false });
    act(() => notifications.hide(stopping));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(shownTexts()).toEqual(['exitosa']);
    wait(1000);
    expect(shownTexts()).toEqual(['guardado']);
  });

  it('closing by the id of a replaced notice leaves its successor alone', () => {
    const first = show({ flow: OPERATION_FLOW, message: 'grabando', autoClose: false });
    const second = show({ flow: OPERATION_FLOW, message: 'exitosa', autoClose: false });
    act(() => notifications.hide(first));
    expect(shownTexts()).toEqual(['exitosa']);
    act(() => notifications.hide(second));
    expect(shownTexts()).toEqual([]);
  });

  it.each([
    ['the default time', {}, 4000],
    ['its own time', { autoClose: 2000 }, 2000],
  ])('closes by itself after %s', (_, options, ms) => {
    show({ message: 'aviso', ...options });
    wait(ms - 1);
    expect(shownTexts()).toEqual(['aviso']);
    wait(1);
    expect(shownTexts()).toEqual([]);
  });

  it('keeps a notice without a time, and a replacement starts its own time', () => {
    show({ message: 'queda', autoClose: false });
    show({ flow: OPERATION_FLOW, message: 'primero', autoClose: 2000 });
    wait(1500);
    show({ flow: OPERATION_FLOW, message: 'segundo', autoClose: 2000 });
    wait(1500);
    expect(shownTexts()).toEqual(['segundo', 'queda']);
    wait(500);
    expect(shownTexts()).toEqual(['queda']);
    wait(60_000);
    expect(shownTexts()).toEqual(['queda']);
  });

  it('shows five at a time; a waiting notice gets its whole time once it is shown', () => {
    for (let n = 1; n <= 6; n++) show({ message: `n${n}`, autoClose: n === 1 ? 1000 : 3000 });
    expect(shownTexts()).toEqual(['n5', 'n4', 'n3', 'n2', 'n1']);
    wait(1000);
    expect(shownTexts()).toEqual(['n6', 'n5', 'n4', 'n3', 'n2']);
    wait(2000);
    expect(shownTexts()).toEqual(['n6']);
    wait(1000);
    expect(shownTexts()).toEqual([]);
  });

  it('the close button closes the notice and tells its owner', () => {
    const onClose = vi.fn();
    show({ title: 'Error', message: 'falló', autoClose: false, onClose });
    fireEvent.click(within(screen.getByText('falló').closest('.tarvo-notice') as HTMLElement).getByRole('button'));
    expect(shownTexts()).toEqual([]);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('puts a notice that asks for it at the top right, apart from the bottom-left stack', () => {
    show({ message: 'abajo' });
    show({ message: 'arriba', position: 'top-right' });
    const stack = (position: string) => document.querySelector(`.tarvo-notices[data-position="${position}"]`)?.textContent;
    expect(stack('bottom-left')).toBe('abajo');
    expect(stack('top-right')).toBe('arriba');
  });
});
