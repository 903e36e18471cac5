import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { notifications } from '../../components/notices';
import type { Dispensation, Patient } from '../../ipc/records';
import { installFakeBackend, type FakeBackend } from '../../testing/fakeTransport';
import { renderScreen } from '../../testing/render';
import { ReturnScreen } from './ReturnScreen';

// The movement flow as a screen runs it, over the fake bridge: press, camera, command, first
// unlock, door dialog, and the end of the doors. The browser walks hold the same road in Chromium.

const NOW = Math.floor(Date.now() / 1000);
const NURSE = { _id: '12345678K', name: 'Ana Pérez', profile: 'enfermera' };
const PATIENT: Patient = { id: 'P-001', name: 'Carmen Soto', bed: null, admission_date: NOW - 86_400, status: 'active', last_dispensation: null, created_at: NOW - 86_400 };
const VIDEO = 'recording_2026-03-02_09-30-00.mp4';

function held(id: string, name: string, door: string, available: number): Dispensation {
  const line = { id, event_id: `EV-${id}`, inventory_id: `INV-${door}`, product_name: name, quantity: available, available_quantity: available };
  return { ...line, timestamp: NOW - 3600, door, shelf: '1', position_range: '1', requires_tracking: false, batch_number: null, expiry_date: null };
}

function backend(): FakeBackend {
  const fake = installFakeBackend();
  fake.respond('get_recording_status', { is_recording: false });
  fake.respond('get_selected_camera', '/dev/video0');
  fake.respond('get_cabinet_config', { door_opening_modes: { return: 'sequential' }, door_timeout_ms: 60_000, restricted_door_ids: [] });
  fake.respond('get_patients', [PATIENT]);
  fake.respond('get_patient_dispensations', [held('DL-2', 'Suero fisiológico', 'C', 2), held('DL-1', 'Paracetamol 500 mg', 'A', 5)]);
  fake.respond('start_recording', VIDEO);
  fake.respond('return_items', { event_id: 'EV-R1' });
  fake.respond('open_doors', ({ doorIds }) => ({ results: doorIds.map((door_id) => ({ door_id, success: true })), total_doors: doorIds.length, successful: doorIds.length, failed: 0 }));
  fake.respond('stop_recording', VIDEO);
  fake.respond('associate_video_to_event', null);
  return fake;
}

/** Both lines in the selection, the screen's own commands forgotten: what is left is the flow's. */
async function readyToReturn(fake: FakeBackend) {
  const user = userEvent.setup();
  renderScreen(<ReturnScreen onBack={() => {}} onLogout={() => {}} user={NURSE} />);
  await user.click(await screen.findByText('Carmen Soto'));
  for (const name of ['Devolver (1)', 'Devolver (1)']) await user.click((await screen.findAllByRole('button', { name }))[0]!);
  // A press before the camera and door settings have been read is refused: wait for their answers.
  await waitFor(() => expect(fake.allSettled()).toBe(true));
  fake.calls.length = 0;
  const shown = vi.spyOn(notifications, 'show');
  const notices = () => shown.mock.calls.map(([n]) => [n.title, n.color, n.outcome ?? false]);
  return { user, notices };
}

const STARTED = ['Grabación iniciada', 'green', false];
const SAVED = [
  ['Deteniendo grabación', 'blue', false],
  ['Grabación guardada exitosamente', 'green', false],
];
const ATTACHED = [...SAVED, ['Video asociado al evento', 'teal', false]];

const process = () => screen.getByRole('button', { name: /Procesar Devolución|Iniciando cámara/ });

describe('the movement flow on the return screen', () => {
  it('two presses in one task send one return; the doors follow one by one; confirming attaches the video and frees the button', async () => {
    const fake = backend();
    const { user, notices } = await readyToReturn(fake);

    const button = process();
    fireEvent.click(button);
    fireEvent.click(button);
    expect(button).toHaveTextContent('Iniciando cámara...');
    await screen.findByText('Devolución en Curso');
    expect(fake.commandNames()).toEqual(['start_recording', 'return_items', 'open_doors', 'open_doors']);
    expect(fake.callsOf('return_items')[0]!.args).toEqual({
      request: {
        user_id: '12345678K',
        patient_id: 'P-001',
        items: [
          { inventory_id: 'INV-C', quantity: 1, reason: 'no_administrado', batch_number: null, expiry_date: null },
          { inventory_id: 'INV-A', quantity: 1, reason: 'no_administrado', batch_number: null, expiry_date: null },
        ],
        notes: 'Devolución múltiple de 2 items',
      },
    });
    // The screen's first unlock, then the dialog's own: door A before C.
    expect(fake.callsOf('open_doors').map((c) => c.args)).toEqual([{ doorIds: ['A'] }, { doorIds: ['A'] }]);

    fake.emit('door-sensor-event', { message: 'shelf-sensor/open', door_id: 'A' });
    fake.emit('door-sensor-event', { message: 'shelf-sensor/close', door_id: 'A' });
    await waitFor(() => expect(fake.callsOf('open_doors').map((c) => c.args)).toEqual([{ doorIds: ['A'] }, { doorIds: ['A'] }, { doorIds: ['C'] }]));
    fake.emit('door-sensor-event', { message: 'shelf-sensor/open', door_id: 'C' });
    fake.emit('door-sensor-event', { message: 'shelf-sensor/close', door_id: 'C' });
    await user.click(await screen.findByRole('button', { name: /Confirmar y Finalizar/ }));

    await waitFor(() => expect(fake.commandNames().slice(5)).toEqual(['stop_recording', 'associate_video_to_event']));
    expect(fake.callsOf('associate_video_to_event')[0]!.args).toEqual({ eventId: 'EV-R1', videoFilename: VIDEO });
    await waitFor(() => expect(notices()).toEqual([STARTED, ...ATTACHED, ['Devolución Completada', 'green', true]]));
    await waitFor(() => expect(screen.queryByText('Devolución en Curso')).not.toBeInTheDocument());
    // The lines went down by what was returned; another return may start.
    await user.click(within(screen.getAllByTestId('dispensation-card')[0]!).getByRole('button', { name: 'Devolver (1)' }));
    expect(process()).toHaveTextContent('Procesar Devolución (1 items)');
    expect(process()).toBeEnabled();
  });

  // The button is free again after either; a recorded return has lowered the list and emptied the selection.
  it.each([
    {
      what: 'a rejected return stops the recording unattached and says "Error desconocido"',
      rejected: 'return_items' as const,
      text: 'Error desconocido',
      commands: ['start_recording', 'return_items', 'stop_recording'],
      notices: [STARTED, ...SAVED, ['Error al Procesar Devolución', 'red', true]],
      recorded: false,
      next: 'Procesar Devolución (2 items)',
    },
    {
      // The outcome first: the recording's steps after it belong to the finished operation.
      what: 'a door the dialog cannot open ends the doors with its error, then attaches the video',
      rejected: 'open_doors' as const,
      text: 'MQTT client not connected',
      commands: ['start_recording', 'return_items', 'open_doors', 'open_doors', 'stop_recording', 'associate_video_to_event'],
      notices: [STARTED, ['Error al abrir puerta', 'yellow', false], ['Error en Operación de Puerta', 'red', true], ...ATTACHED],
      recorded: true,
      next: 'Procesar Devolución (1 items)',
    },
  ])('$what', async ({ rejected, text, commands, notices: expected, recorded, next }) => {
    const fake = backend();
    fake.reject(rejected, 'MQTT client not connected');
    const { notices } = await readyToReturn(fake);

    fireEvent.click(process());
    expect(await screen.findByTestId('return-error')).toHaveTextContent(text);
    await waitFor(() => expect(fake.commandNames()).toEqual(commands));
    await waitFor(() => expect(notices()).toEqual(expected));
    await waitFor(() => expect(screen.queryByText('Devolución en Curso')).not.toBeInTheDocument());
    if (recorded) fireEvent.click((await screen.findAllByRole('button', { name: 'Devolver (1)' }))[0]!);
    expect(process()).toHaveTextContent(next);
    expect(process()).toBeEnabled();
  });
});
