import { createContext, useContext, useEffect, useState, type ReactNode } from 'react';
import { errorText, invoke } from '../ipc/commands';
import { DEFAULT_CABINET_ID } from '../model/constants';

export interface CabinetContextValue {
  cabinetId: string;
  loading: boolean;
  error: string | null;
}

const CabinetContext = createContext<CabinetContextValue | null>(null);

export function CabinetProvider({ children }: { children: ReactNode }) {
  const [value, setValue] = useState<CabinetContextValue>({ cabinetId: DEFAULT_CABINET_ID, loading: true, error: null });
  useEffect(() => {
    invoke('get_active_cabinet_id').then(
      (cabinetId) => setValue({ cabinetId, loading: false, error: null }),
      (error: unknown) => {
        console.error('Failed to fetch cabinet ID:', error);
        setValue((previous) => ({ ...previous, loading: false, error: errorText(error) }));
      },
    );
  }, []);
  return <CabinetContext.Provider value={value}>{children}</CabinetContext.Provider>;
}

export function useCabinet(): CabinetContextValue {
  const value = useContext(CabinetContext);
  if (!value) throw new Error('useCabinet must be used within a CabinetProvider');
  return value;
}
