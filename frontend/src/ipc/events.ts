import { useEffect, useRef } from 'react';
import type { DoorSensorEvent, FingerprintStateEvent, SceneNavigationEvent } from './records';
import { listenEvent } from './transport';

/** Back-end events the interface listens to, with their payloads. */
export interface EventMap {
  'navigate-to-scene': SceneNavigationEvent;
  'door-sensor-event': DoorSensorEvent;
  'fingerprint-state-changed': FingerprintStateEvent;
  'fingerprint-enroll-step': { step: number };
  'fingerprint-enroll-success': { ok: boolean };
  'fingerprint-enroll-error': { error: string };
  'fingerprint-delete-success': { success?: boolean; message?: string; timestamp?: number };
  'camera-notification': string;
}

export type EventName = keyof EventMap;
export type Unlisten = () => Promise<void>;

export function listen<K extends EventName>(event: K, handler: (payload: EventMap[K]) => void): Promise<Unlisten> {
  return listenEvent(event, (payload) => handler(payload as EventMap[K]));
}

/** Releases a subscription; a failure to tell the shell is only logged. */
export function unlisten(release: Unlisten): void {
  release().catch((error: unknown) => console.error('Failed to unlisten:', error));
}

export interface BackendEventOptions {
  /** Subscribe only while true (default true). */
  enabled?: boolean;
  /** Called when the subscription fails; the default logs it. */
  onError?: (error: unknown) => void;
}

/**
 * Subscribes while the component is mounted. A handler firing after unmount does nothing, and a
 * subscription that resolves after unmount is released at once. The latest handler is always used,
 * so callers need not memoise it.
 */
export function useBackendEvent<K extends EventName>(
  event: K,
  handler: (payload: EventMap[K]) => void,
  options: BackendEventOptions = {},
): void {
  const enabled = options.enabled ?? true;
  const handlerRef = useRef(handler);
  handlerRef.current = handler;
  const onErrorRef = useRef(options.onError);
  onErrorRef.current = options.onError;

  useEffect(() => {
    if (!enabled) return;
    let mounted = true;
    let release: Unlisten | null = null;
    listen(event, (payload) => {
      if (mounted) handlerRef.current(payload);
    }).then(
      (unlistenFn) => {
        if (mounted) release = unlistenFn;
        else unlisten(unlistenFn);
      },
      (error: unknown) => {
        if (!mounted) return;
        if (onErrorRef.current) onErrorRef.current(error);
        else console.error(`Failed to listen to ${event}:`, error);
      },
    );
    return () => {
      mounted = false;
      if (release) unlisten(release);
    };
  }, [event, enabled]);
}
