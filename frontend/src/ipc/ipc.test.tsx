import { render, renderHook, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { flush, installFakeBackend } from '../testing/fakeTransport';
import { invoke } from './commands';
import { listen, useBackendEvent } from './events';
import { MISSING_BRIDGE_TEXT } from './transport';
import { useCommand } from './useCommand';

describe('transport', () => {
  it('fails clearly without the shell bridge', async () => {
    await expect(invoke('is_dev_mode')).rejects.toThrow(MISSING_BRIDGE_TEXT);
    await expect(listen('camera-notification', () => {})).rejects.toThrow(MISSING_BRIDGE_TEXT);
  });

  it('sends the name and camelCase args, an empty object for no args, and passes plain-text rejections on', async () => {
    const fake = installFakeBackend();
    fake.respond('navigate_to_scene', ({ scene }) => `Navigated to: ${scene}`).reject('is_dev_mode', 'Global config not initialized');
    await expect(invoke('navigate_to_scene', { scene: 'menu' })).resolves.toBe('Navigated to: menu');
    await expect(invoke('is_dev_mode')).rejects.toBe('Global config not initialized');
    expect(fake.calls).toEqual([
      { cmd: 'navigate_to_scene', args: { scene: 'menu' }, settled: true },
      { cmd: 'is_dev_mode', args: {}, settled: true },
    ]);
  });

  it('silences a handler as soon as unlisten is called', async () => {
    const fake = installFakeBackend();
    const seen: string[] = [];
    const release = await listen('camera-notification', (text) => seen.push(text));
    fake.emitRaw('camera-notification', 'one');
    const pending = release();
    fake.emitRaw('camera-notification', 'two');
    await pending;
    await release();
    expect(seen).toEqual(['one']);
    expect(fake.unlistenCount).toBe(1);
  });
});

function Listener({ onPayload }: { onPayload: (text: string) => void }) {
  useBackendEvent('camera-notification', onPayload);
  return null;
}

describe('useBackendEvent', () => {
  it('delivers while mounted and unsubscribes on unmount', async () => {
    const fake = installFakeBackend();
    const handler = vi.fn();
    const view = render(<Listener onPayload={handler} />);
    await flush();
    fake.emit('camera-notification', 'Grabando con: USB');
    view.unmount();
    await waitFor(() => expect(fake.listenerCount('camera-notification')).toBe(0));
    fake.emitRaw('camera-notification', 'late');
    expect(handler.mock.calls).toEqual([['Grabando con: USB']]);
  });

  it('releases at once a subscription that resolves after unmount, and never calls its handler', async () => {
    const fake = installFakeBackend();
    fake.holdListens();
    const handler = vi.fn();
    const view = render(<Listener onPayload={handler} />);
    view.unmount();
    fake.releaseListens();
    await waitFor(() => expect(fake.unlistenCount).toBe(1));
    expect(fake.listenerCount('camera-notification')).toBe(0);
    expect(handler).not.toHaveBeenCalled();
  });

  it('always calls the latest handler without resubscribing', async () => {
    const fake = installFakeBackend();
    const seen: string[] = [];
    function Counter() {
      const [prefix, setPrefix] = useState('a');
      useBackendEvent('camera-notification', (text) => {
        seen.push(prefix + text);
        setPrefix('b');
      });
      return null;
    }
    render(<Counter />);
    await flush();
    fake.emit('camera-notification', '1');
    fake.emit('camera-notification', '2');
    expect(seen).toEqual(['a1', 'b2']);
    expect(fake.unlistenCount).toBe(0);
  });

  it('logs a failed subscription and keeps working', async () => {
    const fake = installFakeBackend();
    fake.failListen('camera-notification');
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(<Listener onPayload={() => {}} />);
    await waitFor(() => expect(error).toHaveBeenCalledWith('Failed to listen to camera-notification:', 'listen refused for camera-notification'));
  });
});

describe('useCommand', () => {
  it('drops an answer that arrives after unmount', async () => {
    const fake = installFakeBackend();
    const answer = fake.defer('is_dev_mode');
    const { result, unmount } = renderHook(() => useCommand());
    const settled = vi.fn();
    result.current('is_dev_mode').then(settled, settled);
    unmount();
    answer.resolve(true);
    await flush();
    expect(settled).not.toHaveBeenCalled();
    expect(fake.commandNames()).toEqual(['is_dev_mode']);
  });
});
