import { Box, Paper, Progress, Stack, Text } from '@mantine/core';
import { IconDoor, IconLock, IconLockOpen } from '@tabler/icons-react';
import { useEffect, useRef, useState } from 'react';
import { FooterClock } from '../../components/FooterClock';
import { DOOR_CLOSE_MESSAGE, DOOR_OPEN_MESSAGE } from '../../components/doors/doorGroups';
import { useBackendEvent } from '../../ipc/events';
import type { UserRecord } from '../../ipc/records';
import { useCommand } from '../../ipc/useCommand';
import { es } from '../../text/es';

export interface CabinetAccessScreenProps {
  user: UserRecord | null;
  onBack: () => void;
}

type Phase = 'greeting' | 'door-opened' | 'ending-session';

export const COUNTDOWN_MS = 15_000;
const TICK_MS = 50;

/** Free access to the cabinet: greets, follows the door, and ends the login 15 s after a close. */
export function CabinetAccessScreen({ user, onBack }: CabinetAccessScreenProps) {
  const call = useCommand();
  const [phase, setPhase] = useState<Phase>('greeting');
  const [progress, setProgress] = useState(0);
  const countdown = useRef<number | null>(null);
  const onBackRef = useRef(onBack);
  onBackRef.current = onBack;

  // Leaving the screen cancels the countdown: it must not end the next user's login.
  useEffect(
    () => () => {
      if (countdown.current !== null) window.clearInterval(countdown.current);
      countdown.current = null;
    },
    [],
  );

  const startCountdown = () => {
    const started = Date.now();
    countdown.current = window.setInterval(() => {
      const percent = Math.min(100, Math.floor(((Date.now() - started) / COUNTDOWN_MS) * 100));
      setProgress(percent);
      if (percent < 100) return;
      window.clearInterval(countdown.current!);
      // The countdown stays marked as run, so a later close starts no second one.
      call('clear_user_session')
        .catch((error: unknown) => console.error('Failed to clear user session:', error))
        .then(() => onBackRef.current());
    }, TICK_MS);
  };

  useBackendEvent(
    'door-sensor-event',
    (event) => {
      if (!event) return;
      if (event.message === DOOR_OPEN_MESSAGE) {
        setPhase((current) => (current === 'greeting' ? 'door-opened' : current));
      } else if (event.message === DOOR_CLOSE_MESSAGE) {
        if (countdown.current !== null) return;
        setPhase('ending-session');
        startCountdown();
      }
    },
    { onError: (error) => console.error('Failed to listen to door events:', error) },
  );

  const name = user?.name || es.common.user;
  const ending = phase === 'ending-session';
  const Icon = phase === 'greeting' ? IconDoor : phase === 'door-opened' ? IconLockOpen : IconLock;
  const iconColour = ending ? 'var(--mantine-color-blue-6)' : 'var(--mantine-color-green-6)';

  return (
    <Stack gap={0} h="100vh" style={{ background: '#f8fafc' }}>
      <Box p="lg" style={{ background: 'linear-gradient(90deg, #0d9488, #0891b2)' }}>
        <Text component="h1" c="white" fw={800} fz="1.6rem" ta="center" m={0}>
          {es.cabinetAccess.title}
        </Text>
      </Box>
      <Box style={{ flex: 1, display: 'flex', alignItems: 'center', justifyContent: 'center' }} p="lg">
        <Paper p="xl" radius="xl" shadow="md" w="100%" maw={640} data-phase={phase} data-testid="cabinet-access-card">
          <Stack align="center" gap="lg">
            <Box
              style={{
                width: 'min(40vw, 200px)',
                height: 'min(40vw, 200px)',
                borderRadius: '50%',
                background: '#eff6ff',
                border: '4px solid #93c5fd',
                display: 'flex',
                alignItems: 'center',
                justifyContent: 'center',
              }}
            >
              <Icon size={80} color={iconColour} />
            </Box>
            <Text fw={800} fz="1.8rem" ta="center" c={phase === 'door-opened' ? 'green.7' : 'blue.7'}>
              {ending ? es.cabinetAccess.thanks(name) : es.cabinetAccess.welcome(name)}
            </Text>
            <Text c="dimmed" fz="1.2rem" ta="center">
              {phase === 'greeting' ? es.cabinetAccess.canOpen : phase === 'door-opened' ? es.cabinetAccess.closeWhenDone : es.cabinetAccess.updating}
            </Text>
            {ending && (
              <Stack w="100%" gap={6}>
                <Progress value={progress} color="blue" size="xl" radius="xl" />
                <Text ta="center" fw={600} data-testid="countdown-percent">
                  {es.cabinetAccess.progress(progress)}
                </Text>
              </Stack>
            )}
          </Stack>
        </Paper>
      </Box>
      <Box py="sm">
        <FooterClock color="#64748b" />
      </Box>
    </Stack>
  );
}
