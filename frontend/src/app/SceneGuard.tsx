import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useCommand } from '../ipc/useCommand';
import type { UserRecord } from '../ipc/records';
import { userPermissions } from '../model/profiles';
import type { SceneAccess } from './scenes';

export type GuardVerdict = { show: true } | { show: false; redirect: string | null };

/**
 * What a scene of `access` shows to `user`. `devMode` is the answer of `is_dev_mode`: undefined
 * while it has not answered (nothing shown, nowhere sent yet), null when it failed.
 */
export function guardVerdict(access: SceneAccess, user: UserRecord | null, devMode: boolean | null | undefined): GuardVerdict {
  if (access === 'open') return { show: true };
  if (!user) return { show: false, redirect: 'main' };
  if (access === 'canLoad') return userPermissions(user).canLoad ? { show: true } : { show: false, redirect: 'menu' };
  if (devMode === undefined) return { show: false, redirect: null };
  return devMode === true ? { show: true } : { show: false, redirect: 'menu' };
}

interface SceneGuardProps {
  access: SceneAccess;
  user: UserRecord | null;
  navigate: (scene: string) => Promise<string>;
  children: () => ReactNode;
}

/** Renders the screen only when its access allows; otherwise nothing, and asks once to leave. */
export function SceneGuard({ access, user, navigate, children }: SceneGuardProps) {
  const call = useCommand();
  const [devMode, setDevMode] = useState<boolean | null | undefined>(undefined);
  const asksDevMode = access === 'devMode' && user !== null;
  useEffect(() => {
    if (!asksDevMode) return;
    call('is_dev_mode').then(
      (value) => setDevMode(value === true),
      (error: unknown) => {
        console.error('Failed to read development mode:', error);
        setDevMode(null);
      },
    );
  }, [asksDevMode, call]);

  const verdict = guardVerdict(access, user, devMode);
  const redirect = verdict.show ? null : verdict.redirect;
  const sent = useRef(false);
  useEffect(() => {
    if (!redirect || sent.current) return;
    sent.current = true;
    navigate(redirect).catch(() => {});
  }, [redirect, navigate]);

  return verdict.show ? <>{children()}</> : null;
}
