import { createContext, useContext, useMemo, useState, type ReactNode } from 'react';
import type { WifiConnection } from '../ipc/records';

export type { WifiConnection };

export interface WifiContextValue {
  currentConnection: WifiConnection | null;
  setCurrentConnection: (connection: WifiConnection | null) => void;
  clearCurrentConnection: () => void;
}

const WifiContext = createContext<WifiContextValue | null>(null);

export function WifiProvider({ children }: { children: ReactNode }) {
  const [currentConnection, setCurrentConnection] = useState<WifiConnection | null>(null);
  const value = useMemo(
    () => ({ currentConnection, setCurrentConnection, clearCurrentConnection: () => setCurrentConnection(null) }),
    [currentConnection],
  );
  return <WifiContext.Provider value={value}>{children}</WifiContext.Provider>;
}

export function useWifiContext(): WifiContextValue {
  const value = useContext(WifiContext);
  if (!value) throw new Error('useWifiContext must be used within a WifiProvider');
  return value;
}
