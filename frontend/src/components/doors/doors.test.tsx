import { act, fireEvent, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { DoorSensorEvent } from '../../ipc/records';
import { flush, installFakeBackend, type FakeBackend } from '../../testing/fakeTransport';
import { renderScreen } from '../../testing/render';
import { DoorManagementModal, type DoorManagementModalProps } from './DoorManagementModal';
import { sortDoorGroups, type DoorGroup } from './doorGroups';

const OPEN = 'shelf-sensor/open';
const CLOSE = 'shelf-sensor/close';

function door(doorId: string, quantity = 1): DoorGroup {
  return {
    doorId,
    status: 'pending',
    items: [{ productName: `Producto ${doorId}`, quantity, shelf: '1', position: '2:3', batchNumber: null, expiryDate: null, completed: false }],
  };
}

describe('sortDoorGroups', () => {
  it.each([
    [['B', 'A', 'C'], ['A', 'B', 'C']],
    [['10', '2', '1'], ['1', '2', '10']],
    [['10a', '9b'], ['9b', '10a']],
    [['b', 'A', '3'], ['3', 'A', 'b']],
    [[], []],
  ])('%j comes out as %j', (ids, expected) => {
    const groups = ids.map((id) => door(id));
    const sorted = sortDoorGroups(groups);
    expect(sorted.map((g) => g.doorId)).toEqual(expected);
    expect(groups.map((g) => g.doorId)).toEqual(ids);
  });
});

interface Harness {
  fake: FakeBackend;
  props: DoorManagementModalProps;
  emit: (message: string, doorId?: string | null) => void;
  badges: () => Record<string, string | null>;
  openCalls: () => unknown[];
  rerender: (changes: Partial<DoorManagementModalProps>) => void;
}

function doorBackend(): FakeBackend {
  return installFakeBackend()
    .respond('open_doors', { results: [], total_doors: 1, successful: 1, failed: 0 })
    .respond('mark_door_closed_manually', null);
}

async function showDialog(overrides: Partial<DoorManagementModalProps> = {}, fake = doorBackend()): Promise<Harness> {
  const props: DoorManagementModalProps = {
    isOpen: true,
    operationType: 'dispense',
    doors: [door('A', 2), door('B')],
    mode: 'sequential',
    onAllDoorsClosed: vi.fn(),
    onError: vi.fn(),
    ...overrides,
  };
  const view = renderScreen(<DoorManagementModal {...props} />);
  await flush();
  let current = props;
  return {
    fake,
    props,
    emit: (message, doorId) => {
      const event: DoorSensorEvent = { topic: 't', message, timestamp: 1, door_id: doorId ?? null };
      fake.emit('door-sensor-event', event);
    },
    badges: () =>
      Object.fromEntries([...document.querySelectorAll('[data-testid^="door-card-"]')].map((card) => [card.getAttribute('data-testid')!.slice(10), card.getAttribute('data-status')])),
    openCalls: () => fake.callsOf('open_doors').map((call) => call.args.doorIds),
    rerender: (changes) => {
      current = { ...current, ...changes };
      view.rerender(<DoorManagementModal {...current} />);
    },
  };
}

const advance = async (ms: number) => {
  await act(async () => {
    vi.advanceTimersByTime(ms);
  });
  await flush();
};

describe('DoorManagementModal', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  it.each([
    ['with door ids', (d: string) => d],
    ['without door ids', () => null],
  ])('sequential %s: each close of the door at the index opens the next; an unknown door changes nothing', async (_, id) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const h = await showDialog({ doors: [door('A'), door('B'), door('C')], requireConfirmation: true });
    expect(h.openCalls()).toEqual([['A']]);
    expect(h.badges()).toEqual({ A: 'opening', B: 'pending', C: 'pending' });
    expect(screen.getByText('Puerta A (1/3)')).toBeInTheDocument();

    h.emit(OPEN, 'Z');
    h.emit(CLOSE, 'Z');
    expect(h.badges()).toEqual({ A: 'opening', B: 'pending', C: 'pending' });

    h.emit(OPEN, id('A'));
    expect(h.badges().A).toBe('open');
    h.emit(CLOSE, id('A'));
    await flush();
    expect(h.badges()).toEqual({ A: 'closed', B: 'opening', C: 'pending' });
    expect(h.openCalls()).toEqual([['A'], ['B']]);
    h.emit(CLOSE, id('B'));
    h.emit(CLOSE, id('C'));
    await flush();
    expect(h.openCalls()).toEqual([['A'], ['B'], ['C']]);
    expect(h.badges()).toEqual({ A: 'closed', B: 'closed', C: 'closed' });
    await advance(0);
    expect(screen.getByRole('button', { name: 'Confirmar y Finalizar' })).toBeInTheDocument();
    expect(screen.getByText('3 ítems dispensados correctamente')).toBeInTheDocument();
    expect(h.props.onAllDoorsClosed).not.toHaveBeenCalled();
  });

  it('sequential: a close of a door that is not at the index only marks it, and that door is opened again in its turn', async () => {
    const h = await showDialog({ doors: [door('A'), door('B')] });
    h.emit(CLOSE, 'B');
    await flush();
    expect(h.badges()).toEqual({ A: 'opening', B: 'closed' });
    expect(h.openCalls()).toEqual([['A']]);
    h.emit(CLOSE, 'A');
    await advance(1000);
    expect(h.badges()).toEqual({ A: 'closed', B: 'opening' });
    expect(h.openCalls()).toEqual([['A'], ['B']]);
    expect(h.props.onAllDoorsClosed).not.toHaveBeenCalled();
    h.emit(CLOSE, 'B');
    await advance(500);
    expect(h.props.onAllDoorsClosed).toHaveBeenCalledTimes(1);
  });

  it('batch: all doors open at once, reports without door id close the open ones in list order', async () => {
    const h = await showDialog({ mode: 'batch', doors: [door('A'), door('B'), door('C')], operationType: 'return', requireConfirmation: true });
    expect(h.openCalls()).toEqual([]);
    expect(screen.getAllByText('Abriendo...')).toHaveLength(3);
    expect(screen.getByText('Puerta A')).toBeInTheDocument();
    h.emit(CLOSE, null);
    expect(h.badges()).toEqual({ A: 'opening', B: 'opening', C: 'opening' });
    h.emit(OPEN, null);
    expect(screen.getAllByText('Abierta')).toHaveLength(3);
    h.emit(CLOSE, null);
    expect(h.badges()).toEqual({ A: 'closed', B: 'open', C: 'open' });
    h.emit(CLOSE, null);
    h.emit(CLOSE, null);
    await advance(0);
    expect(screen.getByText('3 ítems devueltos correctamente')).toBeInTheDocument();
  });

  it('a reopen hides the confirmation until that door closes again, and tells the caller', async () => {
    const onDoorReopen = vi.fn();
    const h = await showDialog({ doors: [door('A')], requireConfirmation: true, allowManualReopen: true, onDoorReopen });
    h.emit(CLOSE, 'A');
    await advance(0);
    expect(screen.getByTestId('door-confirmation')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Reabrir Puerta' }));
    await flush();
    expect(screen.queryByTestId('door-confirmation')).toBeNull();
    expect(h.badges().A).toBe('opening');
    expect(onDoorReopen).toHaveBeenCalledWith('A');
    expect(h.openCalls()).toEqual([['A'], ['A']]);
    h.emit(CLOSE, 'A');
    await advance(0);
    expect(screen.getByTestId('door-confirmation')).toBeInTheDocument();
  });

  it('without confirmation finishes 500 ms after the last close, counted again after a reopen', async () => {
    const h = await showDialog({ doors: [door('A')], allowManualReopen: true });
    h.emit(CLOSE, 'A');
    await advance(300);
    fireEvent.click(screen.getByRole('button', { name: 'Reabrir Puerta' }));
    await flush();
    await advance(100);
    h.emit(CLOSE, 'A');
    await advance(400);
    expect(h.props.onAllDoorsClosed).not.toHaveBeenCalled();
    await advance(100);
    expect(h.props.onAllDoorsClosed).toHaveBeenCalledTimes(1);
    await advance(5000);
    expect(h.props.onAllDoorsClosed).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['a door still open', false, ['Timeout: La operación tardó demasiado tiempo. Por favor, cierre las puertas.']],
    ['every door closed', true, []],
  ])('the time-out with %s', async (_, closeAll, errors) => {
    const h = await showDialog({ doors: [door('A')], closeTimeoutMs: 1000, requireConfirmation: true });
    if (closeAll) h.emit(CLOSE, 'A');
    await advance(1000);
    expect((h.props.onError as ReturnType<typeof vi.fn>).mock.calls.map(([e]) => (e as Error).message)).toEqual(errors);
    // After a time-out the dialog ignores further reports.
    h.emit(CLOSE, 'A');
    expect(h.badges().A).toBe(closeAll ? 'closed' : 'opening');
  });

  it('failed opens, reopens and subscriptions report their texts; a failed first open sets the door back to pending', async () => {
    const fake = installFakeBackend();
    fake.reject('open_doors', "Door 'A' not configured in cabinet.doors");
    const first = await showDialog({ doors: [door('A')], allowManualReopen: true }, fake);
    expect(first.badges().A).toBe('pending');
    expect((first.props.onError as ReturnType<typeof vi.fn>).mock.calls.map(([e]) => (e as Error).message)).toEqual([
      "Error al abrir puerta A: Door 'A' not configured in cabinet.doors",
    ]);
    first.emit(CLOSE, 'A');
    await advance(0);
    fake.reject('open_doors', 'MQTT publish failed: no connection');
    fireEvent.click(screen.getByRole('button', { name: 'Reabrir Puerta' }));
    await flush();
    expect((first.props.onError as ReturnType<typeof vi.fn>).mock.calls.map(([e]) => (e as Error).message)[1]).toBe(
      'Error al reabrir puerta A: MQTT publish failed: no connection',
    );

    const failing = installFakeBackend().failListen('door-sensor-event');
    failing.respond('open_doors', { results: [], total_doors: 1, successful: 1, failed: 0 });
    const onError = vi.fn();
    renderScreen(<DoorManagementModal isOpen operationType="load" doors={[door('C')]} onAllDoorsClosed={vi.fn()} onError={onError} />);
    await flush();
    expect(onError.mock.calls.map(([e]) => (e as Error).message)).toEqual(['Failed to setup door monitoring: listen refused for door-sensor-event']);
  });

  it('"Cerrar Puerta" asks the back end and waits for its close report', async () => {
    const h = await showDialog({ doors: [door('A')] });
    fireEvent.click(screen.getByRole('button', { name: 'Cerrar Puerta' }));
    await flush();
    expect(h.fake.callsOf('mark_door_closed_manually').map((c) => c.args)).toEqual([{ doorId: 'A' }]);
    expect(h.badges().A).toBe('opening');
    h.emit(CLOSE, 'A');
    expect(h.badges().A).toBe('closed');
  });

  it.each([
    ['"Confirmar y Finalizar" twice in one task', 'confirm', 1, 0],
    ['the bypass twice in one task', 'bypass', 1, 0],
    ['the close control', 'close', 0, 1],
  ] as const)('%s', async (_, control, completions, closes) => {
    let finish: () => void = () => {};
    const onConfirmComplete = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    const h = await showDialog({ doors: [door('A')], requireConfirmation: true, allowBypass: true, onConfirmComplete });
    if (control !== 'bypass') {
      expect(screen.queryByRole('button', { name: 'Cerrar' })).toBeNull();
      h.emit(CLOSE, 'A');
      await advance(0);
    }
    if (control === 'close') {
      fireEvent.click(screen.getByRole('button', { name: 'Cerrar' }));
    } else {
      const button = screen.getByRole('button', { name: control === 'confirm' ? 'Confirmar y Finalizar' : 'Continuar sin puerta (Pruebas)' });
      act(() => {
        button.click();
        button.click();
      });
    }
    await flush();
    if (control === 'confirm') expect(screen.getByRole('button', { name: 'Procesando...' })).toBeInTheDocument();
    finish();
    await flush();
    expect(onConfirmComplete).toHaveBeenCalledTimes(completions);
    expect(h.props.onAllDoorsClosed).toHaveBeenCalledTimes(closes);
  });

  it('a failing confirmation reports "Error al confirmar" and keeps the panel', async () => {
    const h = await showDialog({ doors: [door('A')], requireConfirmation: true, onConfirmComplete: () => Promise.reject('disk full') });
    h.emit(CLOSE, 'A');
    await advance(0);
    fireEvent.click(screen.getByRole('button', { name: 'Confirmar y Finalizar' }));
    await flush();
    expect((h.props.onError as ReturnType<typeof vi.fn>).mock.calls.map(([e]) => (e as Error).message)).toEqual(['Error al confirmar: disk full']);
    expect(screen.getByTestId('door-confirmation')).toBeInTheDocument();
  });

  it('a dialog without doors shows the note and its close control at once and never completes by itself', async () => {
    const h = await showDialog({ doors: [] });
    expect(screen.getByText('✓ Todas las puertas están cerradas')).toBeInTheDocument();
    await advance(2000);
    expect(h.props.onAllDoorsClosed).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Cerrar' }));
    expect(h.props.onAllDoorsClosed).toHaveBeenCalledTimes(1);
  });

  it('closing and reopening starts afresh with the doors given then', async () => {
    const h = await showDialog({ doors: [door('A')] });
    h.emit(CLOSE, 'A');
    h.rerender({ isOpen: false });
    await flush();
    h.rerender({ isOpen: true, doors: [door('D'), door('E')] });
    await flush();
    expect(h.openCalls()).toEqual([['A'], ['D']]);
    expect(h.badges()).toEqual({ D: 'opening', E: 'pending' });
  });
});
