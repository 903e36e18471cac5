import { useCallback, useEffect, useState } from 'react';
import { useCommand } from '../../ipc/useCommand';
import { es } from '../../text/es';
import { recordOf, successfulData } from './format';

/**
 * The status of one router interface: read at opening and on `reload`. A rejection sets the page
 * error `failureText` (the back end's text goes to the console); a reply with `success` false
 * shows neither an error nor details.
 */
export function useInterfaceStatus(command: 'get_lan_interface_status' | 'get_wan_interface_status', failureText: string) {
  const call = useCommand();
  const [status, setStatus] = useState<Record<string, unknown> | null>(null);
  const [loading, setLoading] = useState(true);
  const [pageError, setPageError] = useState<string | null>(null);

  const reload = useCallback(async () => {
    setLoading(true);
    setPageError(null);
    try {
      setStatus(successfulData(await call(command)));
    } catch (error) {
      console.error(`${failureText}:`, error);
      setPageError(failureText);
    } finally {
      setLoading(false);
    }
  }, [call, command, failureText]);

  useEffect(() => {
    void reload();
  }, [reload]);

  const interfaceId = typeof status?.id === 'string' && status.id !== '' ? status.id : null;

  /** The interface's configuration for its edit dialog, or null with the page error set. */
  const readConfig = useCallback(async (): Promise<Record<string, unknown> | null> => {
    if (!interfaceId) {
      setPageError(es.networkErrors.noInterfaceForEdit);
      return null;
    }
    try {
      const reply = recordOf(await call('get_interface_config', { interfaceId }));
      if (reply.success !== true || reply.data === undefined) throw new Error('unsuccessful reply');
      return recordOf(reply.data);
    } catch (error) {
      console.error('Failed to fetch interface configuration:', error);
      setPageError(es.networkErrors.fetchConfig);
      return null;
    }
  }, [call, interfaceId]);

  return { status, loading, pageError, reload, interfaceId, readConfig };
}
