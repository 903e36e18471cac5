import { useCallback, useState } from 'react';
import { useKeyboard } from '../../components/keyboard/KeyboardProvider';
import type { WifiNetwork } from '../../ipc/records';
import { useCommand } from '../../ipc/useCommand';
import { useWifiContext } from '../../providers/WifiProvider';
import { es } from '../../text/es';
import { numberOr0 } from './format';

const fail = es.networkErrors;

/** A scan answer as the list the screen shows, strongest first; null for an answer that is not a list. */
export function sortedNetworks(answer: unknown): WifiNetwork[] | null {
  if (!Array.isArray(answer)) return null;
  const networks = answer.filter((entry): entry is WifiNetwork => entry !== null && typeof entry === 'object');
  return [...networks].sort((a, b) => numberOr0(b.signal_strength) - numberOr0(a.signal_strength));
}

/**
 * The Wi-Fi station of the router: scan, join, leave. The current link lives in the app-wide
 * `WifiProvider`, so it is known only after a join during this run. The back end's texts go to the
 * console; the screen shows fixed English ones. The password is never logged.
 */
export function useWifiNetworks() {
  const call = useCommand();
  const { hideKeyboard } = useKeyboard();
  const { currentConnection, setCurrentConnection, clearCurrentConnection } = useWifiContext();
  const [networks, setNetworks] = useState<WifiNetwork[]>([]);
  const [isScanning, setScanning] = useState(false);
  const [isConnecting, setConnecting] = useState(false);
  const [isDisconnecting, setDisconnecting] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const scanNetworks = useCallback(async () => {
    setError(null);
    setScanning(true);
    try {
      const list = sortedNetworks(await call('scan_wifi_networks'));
      if (list) setNetworks(list);
      else setError(fail.scanFormat);
    } catch (failure) {
      console.error('❌ WiFi scan error:', failure);
      setError(fail.scan);
    } finally {
      setScanning(false);
    }
  }, [call]);

  const getCurrentConnection = useCallback(async () => {
    const connection = await call('get_current_wifi_connection');
    setCurrentConnection(connection ?? null);
    return connection;
  }, [call, setCurrentConnection]);

  /** Resolves true once joined and the link is read; false (with the error set) otherwise. */
  const connectToNetwork = useCallback(
    async (ssid: string, password: string, bssid: string): Promise<boolean> => {
      setError(null);
      setConnecting(true);
      try {
        await call('connect_wifi', { ssid, password, bssid });
        await getCurrentConnection();
        return true;
      } catch (failure) {
        console.error('❌ Connect error:', failure);
        setError(fail.connect);
        return false;
      } finally {
        setConnecting(false);
      }
    },
    [call, getCurrentConnection],
  );

  const disconnectFromNetwork = useCallback(
    async (staId: string) => {
      setError(null);
      setDisconnecting(true);
      try {
        await call('disconnect_wifi', { staId });
        clearCurrentConnection();
      } catch (failure) {
        console.error('❌ Disconnect error:', failure);
        setError(fail.disconnect);
      } finally {
        setDisconnecting(false);
      }
    },
    [call, clearCurrentConnection],
  );

  return { networks, currentConnection, isScanning, isConnecting, isDisconnecting, error, scanNetworks, getCurrentConnection, connectToNetwork, disconnectFromNetwork, hideKeyboard };
}
