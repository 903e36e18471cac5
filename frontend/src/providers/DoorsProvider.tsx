import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from 'react';
import { useBackendEvent } from '../ipc/events';

export interface DoorsContextValue {
  openDoors: ReadonlySet<string>;
  isDoorOpen: (doorId: string) => boolean;
  setDoorsOpen: (doorIds: readonly string[], open: boolean) => void;
}

const DoorsContext = createContext<DoorsContextValue | null>(null);

/** Adds or removes doors; hands back the same set when nothing changes so that nothing re-renders. */
export function withDoors(current: ReadonlySet<string>, doorIds: readonly string[], open: boolean): ReadonlySet<string> {
  const changed = doorIds.some((id) => current.has(id) !== open);
  if (!changed) return current;
  const next = new Set(current);
  for (const id of doorIds) {
    if (open) next.add(id);
    else next.delete(id);
  }
  return next;
}

export function DoorsProvider({ children }: { children: ReactNode }) {
  const [openDoors, setOpenDoors] = useState<ReadonlySet<string>>(() => new Set());

  const setDoorsOpen = useCallback((doorIds: readonly string[], open: boolean) => {
    setOpenDoors((current) => withDoors(current, doorIds, open));
  }, []);

  useBackendEvent(
    'door-sensor-event',
    (event) => {
      if (!event.door_id) return;
      if (event.message === 'shelf-sensor/open') setDoorsOpen([event.door_id], true);
      else if (event.message === 'shelf-sensor/close') setDoorsOpen([event.door_id], false);
    },
    { onError: (error) => console.error('Failed to setup door event listener:', error) },
  );

  const value = useMemo<DoorsContextValue>(
    () => ({ openDoors, isDoorOpen: (doorId) => openDoors.has(doorId), setDoorsOpen }),
    [openDoors, setDoorsOpen],
  );
  return <DoorsContext.Provider value={value}>{children}</DoorsContext.Provider>;
}

export function useDoors(): DoorsContextValue {
  const value = useContext(DoorsContext);
  if (!value) throw new Error('useDoors must be used within a DoorsProvider');
  return value;
}
