import { useCallback, useEffect, useMemo, useState } from 'react';
import type { CabinetDbConfig, DoorOperation, DoorOpeningMode } from '../ipc/records';
import { useCommand } from '../ipc/useCommand';
import { doorLabelsFor, doorOpeningModeFrom, doorTimeoutFrom, rangeFrom1, restrictedDoorsFrom } from '../model/cabinet';
import { DEFAULT_CABINET_LAYOUT, DEFAULT_DOOR_TIMEOUT_MS } from '../model/constants';

export interface CabinetConfigState {
  config: CabinetDbConfig;
  loading: boolean;
  error: string | null;
  doorLabels: string[];
  shelfNumbers: number[];
  positionNumbers: number[];
  totalLocations: number;
  refresh: () => Promise<void>;
}

export function useCabinetConfig(): CabinetConfigState {
  const call = useCommand();
  const [config, setConfig] = useState<CabinetDbConfig>(DEFAULT_CABINET_LAYOUT);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);

  const refresh = useCallback(async () => {
    setLoading(true);
    try {
      await call('sync_cabinet_doors');
    } catch (syncError) {
      console.warn('Failed to sync cabinet doors:', syncError);
    }
    try {
      setConfig(await call('get_cabinet_db_config'));
      setError(null);
    } catch (loadError) {
      setError(loadError instanceof Error ? loadError.message : 'Unknown error');
      setConfig(DEFAULT_CABINET_LAYOUT);
    }
    setLoading(false);
  }, [call]);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  const doorLabels = useMemo(() => doorLabelsFor(config.num_doors), [config.num_doors]);
  return {
    config,
    loading,
    error,
    doorLabels,
    shelfNumbers: rangeFrom1(config.num_shelves),
    positionNumbers: rangeFrom1(config.num_positions_per_shelf),
    totalLocations: config.num_doors * config.num_shelves * config.num_positions_per_shelf,
    refresh,
  };
}

/** The door opening mode of `operation`; without one, the legacy single value or "sequential". */
export function useDoorOpeningMode(operation?: DoorOperation): DoorOpeningMode {
  const call = useCommand();
  const [mode, setMode] = useState<DoorOpeningMode>('sequential');
  useEffect(() => {
    call('get_cabinet_config').then(
      (config) => setMode(doorOpeningModeFrom(config, operation)),
      (error: unknown) => {
        console.error('Failed to get door opening mode:', error);
        setMode('sequential');
      },
    );
  }, [call, operation]);
  return mode;
}

export function useDoorTimeout(): number {
  const call = useCommand();
  const [timeout, setTimeoutMs] = useState(DEFAULT_DOOR_TIMEOUT_MS);
  useEffect(() => {
    call('get_cabinet_config').then(
      (config) => setTimeoutMs(doorTimeoutFrom(config)),
      (error: unknown) => {
        console.error('Failed to get door timeout:', error);
        setTimeoutMs(DEFAULT_DOOR_TIMEOUT_MS);
      },
    );
  }, [call]);
  return timeout;
}

export function useRestrictedDoors(): { restrictedDoorIds: string[]; refreshRestrictedDoor: () => Promise<void> } {
  const call = useCommand();
  const [restrictedDoorIds, setRestricted] = useState<string[]>([]);
  const refreshRestrictedDoor = useCallback(async () => {
    try {
      setRestricted(restrictedDoorsFrom(await call('get_cabinet_config')));
    } catch (error) {
      console.error('Failed to get restricted doors:', error);
      setRestricted([]);
    }
  }, [call]);
  useEffect(() => {
    void refreshRestrictedDoor();
  }, [refreshRestrictedDoor]);
  return { restrictedDoorIds, refreshRestrictedDoor };
}
