import { useCallback, useEffect, useRef } from 'react';
import { invoke, type CommandArgsParam, type CommandName, type CommandResult } from './commands';

/**
 * Returns an `invoke` whose completion is dropped once the component is gone: the returned promise
 * then never settles, so a late answer cannot touch state of a discarded screen. The command itself
 * still completes in the back end. Use the plain `invoke` where work must finish after unmount.
 */
export function useCommand(): <K extends CommandName>(cmd: K, ...args: CommandArgsParam<K>) => Promise<CommandResult<K>> {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return useCallback(<K extends CommandName>(cmd: K, ...args: CommandArgsParam<K>) => {
    return new Promise<CommandResult<K>>((resolve, reject) => {
      invoke(cmd, ...args).then(
        (value) => {
          if (mounted.current) resolve(value);
        },
        (error: unknown) => {
          if (mounted.current) reject(error);
        },
      );
    });
  }, []);
}
