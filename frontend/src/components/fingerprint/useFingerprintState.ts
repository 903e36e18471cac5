import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../../ipc/commands';
import { useBackendEvent } from '../../ipc/events';
import type { UserRecord } from '../../ipc/records';

export interface FingerprintStateFollower {
  state: string;
  user: UserRecord | null;
  /** Asks the back end to reset the reader state, then shows "waiting". */
  reset: () => Promise<void>;
}

/**
 * Follows the reader: the current state first, then its events. The subscription starts only after
 * the first query has answered; when either fails the follower stays at "waiting".
 */
export function useFingerprintState(): FingerprintStateFollower {
  const [state, setState] = useState('waiting');
  const [user, setUser] = useState<UserRecord | null>(null);
  const [listening, setListening] = useState(false);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    invoke('get_fingerprint_state').then(
      (answer) => {
        if (!mounted.current) return;
        setState(answer.state);
        setUser(answer.user ?? null);
        setListening(true);
      },
      (error: unknown) => console.error('Failed to get fingerprint state:', error),
    );
    return () => {
      mounted.current = false;
    };
  }, []);

  useBackendEvent(
    'fingerprint-state-changed',
    (event) => {
      setState(event.state);
      setUser(event.user ?? null);
    },
    { enabled: listening, onError: (error) => console.error('Failed to listen to fingerprint state:', error) },
  );

  // Stable, and still sends the reset after the component went (the state update is then skipped).
  const reset = useCallback(async () => {
    try {
      await invoke('reset_fingerprint_state');
      if (!mounted.current) return;
      setState('waiting');
      setUser(null);
    } catch (error) {
      console.error('Failed to reset fingerprint state:', error);
    }
  }, []);

  return { state, user, reset };
}
