import { act, renderHook, waitFor } from '@testing-library/react';
import { notifications } from '../notices';
import { describe, expect, it, vi } from 'vitest';
import { flush, installFakeBackend, type FakeBackend } from '../../testing/fakeTransport';
import { stopErrorMessage, useVideoRecording } from './useVideoRecording';

function recorder(options: { recording?: boolean; camera?: string | null } = {}): FakeBackend {
  const fake = installFakeBackend();
  fake.respond('get_recording_status', { is_recording: options.recording ?? false, elapsed_seconds: 0, output_filename: null });
  if (options.camera === null) fake.reject('get_selected_camera', 'No camera selected');
  else fake.respond('get_selected_camera', options.camera ?? '/dev/video0');
  fake.respond('start_recording', 'recording_2026-03-02_09-30-00.mp4');
  fake.respond('stop_recording', 'recording_2026-03-02_09-30-00.mp4');
  fake.respond('associate_video_to_event', null);
  return fake;
}

function shown() {
  return vi.spyOn(notifications, 'show');
}
const titles = (spy: ReturnType<typeof shown>) => spy.mock.calls.map(([n]) => n.title);

/** Mounts the hook and, unless told not to, waits until it has read the camera configuration. */
async function mount(fake: FakeBackend, { awaitConfig = true } = {}) {
  const hook = renderHook(() => useVideoRecording());
  if (awaitConfig) await waitFor(() => expect(hook.result.current.cameraConfigLoaded).toBe(true));
  else await flush();
  return { fake, hook };
}

describe('useVideoRecording', () => {
  it('clears a recording found running at start, then reads the camera', async () => {
    const spy = shown();
    const { fake, hook } = await mount(recorder({ recording: true }));
    expect(fake.commandNames()).toEqual(['get_recording_status', 'stop_recording', 'get_selected_camera']);
    expect(titles(spy)).toEqual(['Grabación detectada']);
    expect(hook.result.current).toMatchObject({ isRecording: false, selectedCameraPath: '/dev/video0', cameraConfigLoaded: true });
  });

  it.each([
    ['a failed camera read', null],
    ['an empty camera answer', ''],
  ])('%s means no camera: orange at start, red at each start attempt, nothing sent to the recorder', async (_, camera) => {
    const spy = shown();
    const { fake, hook } = await mount(recorder({ camera }));
    expect(spy.mock.calls.map(([n]) => [n.title, n.color])).toEqual([['Cámara no configurada', 'orange']]);
    for (let i = 0; i < 2; i++) await expect(act(() => hook.result.current.startRecording())).rejects.toThrow('No camera selected');
    expect(spy.mock.calls.slice(1).map(([n]) => [n.title, n.color, n.autoClose])).toEqual([
      ['Cámara no configurada', 'red', false],
      ['Cámara no configurada', 'red', false],
    ]);
    expect(fake.callsOf('start_recording')).toEqual([]);
  });

  it('refuses a start before the camera configuration is read', async () => {
    const fake = recorder();
    const status = fake.defer('get_recording_status');
    const spy = shown();
    const { hook } = await mount(fake, { awaitConfig: false });
    await expect(act(() => hook.result.current.startRecording())).rejects.toThrow('Camera configuration not loaded yet');
    expect(titles(spy)).toEqual(['Configuración cargando']);
    status.resolve({ is_recording: false });
    // The refused start leaves its updates to the next act(): wait for the answers, then flush inside one.
    await waitFor(() => expect(fake.callsOf('get_selected_camera').length === 1 && fake.allSettled()).toBe(true));
    await flush();
    expect(hook.result.current.cameraConfigLoaded).toBe(true);
  });

  it('starts once, refuses a second start, and two stops in one task send one stop and one attachment', async () => {
    const spy = shown();
    const { fake, hook } = await mount(recorder());
    await act(() => hook.result.current.startRecording());
    await expect(act(() => hook.result.current.startRecording())).rejects.toThrow('Recording already in progress');
    expect(fake.callsOf('start_recording').map((c) => c.args)).toEqual([{ devicePath: '/dev/video0' }]);
    await act(async () => {
      await Promise.all([hook.result.current.stopAndSaveRecording('ev-1'), hook.result.current.stopAndSaveRecording('ev-1')]);
    });
    expect(fake.callsOf('stop_recording')).toHaveLength(1);
    expect(fake.callsOf('associate_video_to_event').map((c) => c.args)).toEqual([{ eventId: 'ev-1', videoFilename: 'recording_2026-03-02_09-30-00.mp4' }]);
    expect(titles(spy)).toEqual(['Grabación iniciada', 'Deteniendo grabación', 'Grabación guardada exitosamente', 'Video asociado al evento']);
    expect(hook.result.current.isRecording).toBe(false);
  });

  it('a failed association still reports the saved video, then warns', async () => {
    const spy = shown();
    const { fake, hook } = await mount(recorder());
    fake.reject('associate_video_to_event', 'Failed to get database connection: busy');
    await act(() => hook.result.current.startRecording());
    await act(() => hook.result.current.stopAndSaveRecording('ev-2'));
    expect(titles(spy).slice(-2)).toEqual(['Grabación guardada exitosamente', 'Warning: Video guardado pero no asociado']);
  });

  it.each([
    ['No hay grabación en curso', 'No hay grabación activa para detener'],
    ['ffmpeg exited with status 1', 'Error en el proceso de grabación de video'],
    ['Mutex poisoned: poisoned lock: another task failed inside', 'Mutex poisoned: poisoned lock: another task failed inside'],
    ['', 'Error desconocido al guardar grabación'],
    [null, 'Error desconocido al guardar grabación'],
  ])('a stop failing with %j shows %j', (text, message) => {
    expect(stopErrorMessage(text)).toBe(message);
  });

  it('a failed stop clears the flags and shows the mapped message until dismissed', async () => {
    const spy = shown();
    const { fake, hook } = await mount(recorder());
    await act(() => hook.result.current.startRecording());
    fake.reject('stop_recording', 'No hay grabación en curso');
    await act(() => hook.result.current.stopAndSaveRecording('ev-3'));
    expect(spy.mock.calls.at(-1)![0]).toMatchObject({ title: 'Error al detener grabación', message: 'No hay grabación activa para detener', autoClose: false });
    expect(fake.callsOf('associate_video_to_event')).toEqual([]);
    expect(hook.result.current).toMatchObject({ isRecording: false, isStoppingRecording: false });
  });

  it.each([
    ['a running recording', false, [{ eventId: 'ev-4', videoFilename: 'recording_2026-03-02_09-30-00.mp4' }]],
    ['a start still in flight', true, []],
  ])('leaving the screen stops %s', async (_, inFlight, attached) => {
    const fake = recorder();
    const { hook } = await mount(fake);
    if (inFlight) {
      const start = fake.defer('start_recording');
      const started = hook.result.current.startRecording();
      hook.unmount();
      expect(fake.callsOf('stop_recording')).toEqual([]);
      start.resolve('recording_late.mp4');
      await expect(started).rejects.toThrow();
    } else {
      await act(() => hook.result.current.startRecording());
      hook.result.current.setExitEventId('ev-4');
      hook.unmount();
    }
    await waitFor(() => expect(fake.callsOf('stop_recording')).toHaveLength(1));
    // Waited for too: an attachment still on its way would land in the next test's fake.
    await waitFor(() => expect(fake.callsOf('associate_video_to_event').map((c) => c.args)).toEqual(attached));
  });
});
