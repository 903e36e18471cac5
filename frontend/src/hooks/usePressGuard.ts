import { useCallback, useRef } from 'react';

/**
 * Runs a press's work only when no work of the same key is under way. The flag is set inside the
 * press handler itself, so two presses in one task send one command, before any render disables
 * the control.
 */
export function usePressGuard(): (work: () => Promise<void>, key?: string) => Promise<void> {
  const busy = useRef(new Set<string>());
  return useCallback(async (work: () => Promise<void>, key = '') => {
    if (busy.current.has(key)) return;
    busy.current.add(key);
    try {
      await work();
    } finally {
      busy.current.delete(key);
    }
  }, []);
}
