import { Button, Group, Text } from '@mantine/core';
import { IconFingerprint, IconKeyboard, IconRefresh } from '@tabler/icons-react';
import { useEffect, useRef } from 'react';
import { useFingerprintState } from '../../components/fingerprint/useFingerprintState';
import { invoke } from '../../ipc/commands';
import type { UserRecord } from '../../ipc/records';
import { es } from '../../text/es';

interface StateLook {
  color: string;
  ring: string;
}

const LOOKS: Record<string, StateLook> = {
  waiting: { color: '#0d9488', ring: 'rgba(13,148,136,0.3)' },
  touched: { color: '#0891b2', ring: 'rgba(8,145,178,0.3)' },
  processing: { color: '#2563eb', ring: 'rgba(37,99,235,0.3)' },
  identified: { color: '#16a34a', ring: 'rgba(22,163,74,0.3)' },
  unidentified: { color: '#ef4444', ring: 'rgba(239,68,68,0.3)' },
};
const FALLBACK_LOOK = LOOKS.waiting!;

export const READER_OFF_DELAY_MS = 1000;

function stateLines(state: string, user: UserRecord | null): [string, string] {
  const lines = Object.prototype.hasOwnProperty.call(es.login.fingerprint.states, state) ? es.login.fingerprint.states[state]! : null;
  if (!lines) return ['', ''];
  if (state === 'identified') {
    return [lines[0], user ? es.login.fingerprint.welcome + (user.name || es.common.user) : es.login.fingerprint.accessGranted];
  }
  return lines;
}

function switchReaderOff(reset: () => Promise<void>): void {
  invoke('disable_fingerprint_reader')
    .then(() => reset())
    .catch((error: unknown) => console.error('Failed to disable fingerprint reader:', error));
}

export function FingerprintView({ onUseId }: { onUseId: () => void }) {
  const { state, user, reset } = useFingerprintState();
  const switchedOn = useRef(false);

  useEffect(() => {
    let shown = true;
    invoke('enable_fingerprint_reader').then(
      () => {
        if (shown) switchedOn.current = true;
      },
      (error: unknown) => console.error('Failed to enable fingerprint reader:', error),
    );
    return () => {
      shown = false;
      // Only a reader this view switched on is switched off again.
      if (switchedOn.current) switchReaderOff(reset);
    };
  }, [reset]);

  useEffect(() => {
    if (state !== 'identified' || !user) return;
    // Deliberately not cancelled: the back end's navigation to the menu normally ends this view first.
    window.setTimeout(() => switchReaderOff(reset), READER_OFF_DELAY_MS);
  }, [state, user, reset]);

  const look = LOOKS[state] ?? FALLBACK_LOOK;
  const [first, second] = stateLines(state, user);
  const pulsing = state === 'waiting' || state === 'touched';
  const busy = state === 'touched' || state === 'processing';

  return (
    <div className="login-card" data-state={state}>
      <div className="login-reader">
        {pulsing && (
          <>
            <span className="login-ring login-ring-outer" style={{ borderColor: look.ring, background: look.ring }} />
            <span className="login-ring login-ring-inner" style={{ borderColor: look.ring, background: look.ring }} />
          </>
        )}
        <div className="login-reader-circle" style={{ background: `color-mix(in srgb, ${look.color} 15%, white)` }}>
          <IconFingerprint size={80} color={look.color} />
        </div>
      </div>
      <Text fz="1.5rem" fw={700} ta="center" c={look.color}>
        {first}
      </Text>
      <Text fz="lg" ta="center" c="slate.6">
        {second}
      </Text>
      {busy && (
        <div className="login-progress" role="progressbar" aria-busy="true">
          <span style={{ background: look.color }} />
        </div>
      )}
      {state === 'unidentified' && (
        <Group grow mt="md">
          <Button color="#0d9488" leftSection={<IconRefresh size={22} />} onClick={() => void reset()}>
            {es.login.fingerprint.retry}
          </Button>
          <Button color="#64748b" leftSection={<IconKeyboard size={22} />} onClick={onUseId}>
            {es.login.fingerprint.useId}
          </Button>
        </Group>
      )}
    </div>
  );
}
