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
    ['closes by itself', () => wait(5000)],
    ['is closed by its button', () => fireEvent.click(within(screen.getByText('exitosa').closest('.tarvo-notice') as HTMLElement).getByRole('button'))],
  ])("shows nothing of a flow after its outcome, also once the outcome %s", (_, close) => {
    show({ flow: OPERATION_FLOW, message: 'grabando', autoClose: 2000 });
    show({ flow: OPERATION_FLOW, message: 'video asociado', autoClose: 2000 });
    show({ flow: OPERATION_FLOW, outcome: true, message: 'exitosa', autoClose: 5000 });
    expect(shownTexts()).toEqual(['exitosa']);
    show({ flow: OPERATION_FLOW, message: 'guardado tarde', autoClose: 2000 });
    expect(shownTexts()).toEqual(['exitosa']);
    close();
    expect(shownTexts()).toEqual([]);
    show({ flow: OPERATION_FLOW, message: 'guardado tarde', autoClose: 2000 });
    wait(10_000);
    expect(shownTexts()).toEqual([]);
  });

  it.each([
    ['a touch', () => fireEvent.pointerDown(document.body)],
    ['a key', () => fireEvent.keyDown(document.body, { key: 'a' })],
    ['a driven click', () => fireEvent.click(document.body)],
  ])("after %s the flow's next step replaces its outcome at once; a later outcome replaces one as well", (_, act_) => {
    show({ flow: OPERATION_FLOW, outcome: true, message: 'error puertas', autoClose: false });
    const place = document.querySelector('.tarvo-notice');
    act(act_);
    show({ flow: OPERATION_FLOW, message: 'grabación iniciada', autoClose: 2000 });
    expect(shownTexts()).toEqual(['grabación iniciada']);
    expect(document.querySelector('.tarvo-notice')).toBe(place);
    show({ flow: OPERATION_FLOW, outcome: true, message: 'exitosa', autoClose: false });
    show({ flow: OPERATION_FLOW, outcome: true, message: 'fallo', autoClose: false });
    expect(shownTexts()).toEqual(['fallo']);
  });

  // The recording's end of an operation on both roads: a failed stop or attachment comes before
  // the outcome when the doors were confirmed, after it when the door dialog failed.
  const STOP_FAILED = { flow: OPERATION_FLOW, lasting: true, message: 'error al detener', autoClose: false } as const;
  const NOT_ATTACHED = { flow: OPERATION_FLOW, lasting: true, message: 'no asociado', autoClose: 5000 } as const;
  const STOPPING = { flow: OPERATION_FLOW, message: 'deteniendo', autoClose: 2000 } as const;
  const SAVED = { flow: OPERATION_FLOW, message: 'guardada', autoClose: 3000 } as const;
  const SUCCESS = { flow: OPERATION_FLOW, outcome: true, message: 'exitosa', autoClose: 5000 } as const;
  const DOOR_ERROR = { flow: OPERATION_FLOW, outcome: true, lasting: true, message: 'error puertas', autoClose: 5000 } as const;
  it.each([
    { road: 'confirmed, stop fails', steps: [STOPPING, STOP_FAILED, SUCCESS], shown: ['exitosa', 'error al detener'], failure: 'error al detener' },
    { road: 'confirmed, attachment fails', steps: [STOPPING, SAVED, NOT_ATTACHED, SUCCESS], shown: ['exitosa', 'no asociado'], failure: 'no asociado' },
    { road: 'door error, stop fails', steps: [DOOR_ERROR, STOPPING, STOP_FAILED], shown: ['error al detener', 'error puertas'], failure: 'error al detener' },
    { road: 'door error, attachment fails', steps: [DOOR_ERROR, STOPPING, SAVED, NOT_ATTACHED], shown: ['no asociado', 'error puertas'], failure: 'no asociado' },
  ])('$road: the failure takes the progress step\'s place, keeps it beside the outcome and stays its own time', ({ steps, shown, failure }) => {
    for (const step of steps) show(step);
    expect(shownTexts()).toEqual(shown);
    const own = steps.find((step) => step.message === failure)!.autoClose;
    if (own === false) {
      wait(60_000);
      expect(shownTexts()).toEqual([failure]);
      fireEvent.click(within(screen.getByText(failure).closest('.tarvo-notice') as HTMLElement).getByRole('button'));
    } else {
      wait(own - 1);
      expect(shownTexts()).toContain(failure);
      wait(1);
    }
    expect(shownTexts()).toEqual([]);
  });

  it("after a failure the flow's next step takes a place of its own, also after a touch, and another failure stacks", () => {
    show(STOP_FAILED);
    act(() => fireEvent.pointerDown(document.body));
    show({ flow: OPERATION_FLOW, message: 'grabación iniciada', autoClose: 2000 });
    show({ flow: OPERATION_FLOW, lasting: true, message: 'puerta no abrió', autoClose: 4000 });
    expect(shownTexts()).toEqual(['puerta no abrió', 'error al detener']);
    show({ flow: OPERATION_FLOW, message: 'deteniendo', autoClose: 2000 });
    expect(shownTexts()).toEqual(['deteniendo', 'puerta no abrió', 'error al detener']);
  });

  it("another flow's notices and plain notices still show after an outcome", () => {
    show({ flow: OPERATION_FLOW, outcome: true, message: 'exitosa', autoClose: false });
    show({ flow: 'scan', message: 'escaneado' });
    show({ message: 'aviso' });
    expect(shownTexts()).toEqual(['aviso', 'escaneado', 'exitosa']);
  });

  it('notices of one title replace each other in place with a fresh time, so a burst takes one place', () => {
    show({ title: 'Otro', message: 'queda', autoClose: false });
    const place = () => [...document.querySelectorAll('.tarvo-notice')].find((notice) => notice.textContent?.startsWith('✅'));
    show({ title: '✅ Código escaneado', message: 'GTIN: 1', autoClose: 4000 });
    const first = place();
    for (let n = 2; n <= 10; n++) {
      wait(100);
      show({ title: '✅ Código escaneado', message: `GTIN: ${n}`, autoClose: 4000 });
    }
    expect(shownTexts()).toEqual(['✅ Código escaneadoGTIN: 10', 'Otroqueda']);
    expect(place()).toBe(first);
    // The next action's notice shows at once, beside the burst's one place.
    show({ title: 'Sin cambios', message: 'nada que guardar' });
    expect(shownTexts()).toEqual(['Sin cambiosnada que guardar', '✅ Código escaneadoGTIN: 10', 'Otroqueda']);
    wait(3999);
    expect(shownTexts()).toContain('✅ Código escaneadoGTIN: 10');
    wait(1);
    expect(shownTexts()).toEqual(['Otroqueda']);
  });

  it('a flow notice takes the place of its flow and drops a notice of its title elsewhere', () => {
    show({ title: 'Cámara no configurada', message: 'selecciona una' });
    show({ flow: OPERATION_FLOW, title: 'Grabando', message: 'grabando' });
    show({ flow: OPERATION_FLOW, title: 'Cámara no configurada', message: 'antes de continuar' });
    expect(shownTexts()).toEqual(['Cámara no configuradaantes de continuar']);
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
