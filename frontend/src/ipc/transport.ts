// The only module that talks to the native shell. The shell injects `window.__TARVO_IPC__`
// before any page script runs; everything else in the interface goes through the typed
// wrappers in commands.ts and events.ts.

export interface BridgeEvent {
  event: string;
  payload: unknown;
}

export type BridgeUnlisten = () => Promise<void>;

export interface Bridge {
  invoke(cmd: string, args: object): Promise<unknown>;
  listen(event: string, handler: (event: BridgeEvent) => void): Promise<BridgeUnlisten>;
}

declare global {
  interface Window {
    __TARVO_IPC__?: Bridge;
  }
}

export const MISSING_BRIDGE_TEXT = 'Tarvo IPC bridge unavailable: window.__TARVO_IPC__ is not defined (not running inside the kiosk shell)';

function bridge(): Bridge {
  const found = typeof window === 'undefined' ? undefined : window.__TARVO_IPC__;
  if (!found) throw new Error(MISSING_BRIDGE_TEXT);
  return found;
}

/** Sends one command; resolves with its JSON result, rejects with the back end's error text. */
export function invokeCommand(cmd: string, args: object): Promise<unknown> {
  try {
    return bridge().invoke(cmd, args);
  } catch (error) {
    return Promise.reject(error);
  }
}

/**
 * Subscribes to one back-end event. The returned unlisten silences the handler at once, before
 * the shell has acknowledged, so nothing is delivered to a component that already went away.
 */
export async function listenEvent(event: string, handler: (payload: unknown) => void): Promise<BridgeUnlisten> {
  let active = true;
  const shellUnlisten = await bridge().listen(event, (message) => {
    if (active) handler(message.payload);
  });
  let released = false;
  return async () => {
    active = false;
    if (released) return;
    released = true;
    await shellUnlisten();
  };
}
