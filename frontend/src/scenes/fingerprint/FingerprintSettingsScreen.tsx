import { Box, Button, Group, LoadingOverlay, Modal, Stack, Text, UnstyledButton } from '@mantine/core';
import { notifications } from '../../components/notices';
import { IconAlertTriangle, IconCheck, IconFingerprint, IconPlayerPlay, IconRotateClockwise, IconSettings, IconTrash, type Icon } from '@tabler/icons-react';
import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { FooterClock } from '../../components/FooterClock';
import { ScreenHeader } from '../../components/ScreenHeader';
import { usePressGuard } from '../../hooks/usePressGuard';
import { useBackendEvent } from '../../ipc/events';
import { useCommand } from '../../ipc/useCommand';
import { es } from '../../text/es';

const tx = es.fingerprintSettings;
export const CONTROL_SETTLE_MS = 2000;

const wait = (ms: number) => new Promise<void>((resolve) => window.setTimeout(resolve, ms));

interface CardProps {
  title: string;
  subtitle: string;
  icon: Icon;
  color: string;
  enabled: boolean;
  onPress: () => void;
  children?: ReactNode;
  testId: string;
}

function Card({ title, subtitle, icon: CardIcon, color, enabled, onPress, children, testId }: CardProps) {
  return (
    <UnstyledButton
      data-testid={testId}
      aria-disabled={!enabled}
      onClick={() => enabled && onPress()}
      style={{ position: 'relative', background: 'white', borderRadius: 16, padding: 20, boxShadow: 'var(--mantine-shadow-sm)', opacity: enabled ? 1 : 0.5, cursor: enabled ? 'pointer' : 'not-allowed' }}
    >
      <Group wrap="nowrap" gap="md">
        <Box style={{ width: 56, height: 56, borderRadius: 14, background: color, display: 'flex', alignItems: 'center', justifyContent: 'center', flexShrink: 0 }}>
          <CardIcon size={30} color="white" />
        </Box>
        <Stack gap={2}>
          <Text fw={700} fz="lg">
            {title}
          </Text>
          <Text c="dimmed">{subtitle}</Text>
          {children}
        </Stack>
      </Group>
    </UnstyledButton>
  );
}

export interface FingerprintSettingsScreenProps {
  onBack: () => void;
  onNavigate: (target: string) => void;
  onLogout: () => void;
}

export function FingerprintSettingsScreen({ onBack, onNavigate, onLogout }: FingerprintSettingsScreenProps) {
  const call = useCommand();
  const guard = usePressGuard();
  const [status, setStatus] = useState('unknown');
  const [reading, setReading] = useState(true);
  const [busy, setBusy] = useState(false);
  const [dialog, setDialog] = useState<'closed' | 'open' | 'deleting'>('closed');
  const online = status === 'online';

  const readStatus = useCallback(async () => {
    setReading(true);
    try {
      const answer = await call('get_fingerprint_process_status');
      setStatus(typeof answer === 'string' ? answer : 'stopped');
    } catch (error) {
      console.error('Failed to read the fingerprint service status:', error);
      setStatus('stopped');
    }
    setReading(false);
  }, [call]);

  const forceCheck = useCallback(
    () => call('force_fingerprint_status_check').then(() => undefined, (error: unknown) => console.error('Failed to check fingerprint status:', error)),
    [call],
  );

  useEffect(() => {
    void readStatus();
    void forceCheck();
  }, [readStatus, forceCheck]);

  useBackendEvent('fingerprint-delete-success', () => {
    notifications.show({ color: 'green', icon: <IconCheck size={18} />, title: tx.deletedTitle, message: tx.deletedMessage, position: 'top-right', autoClose: 5000 });
  });

  const controlProcess = () =>
    guard(async () => {
      setBusy(true);
      try {
        await call('control_fingerprint_process');
        await wait(CONTROL_SETTLE_MS);
        await readStatus();
        await forceCheck();
      } catch (error) {
        console.error('Failed to control the fingerprint service:', error);
      }
      setBusy(false);
    }, 'process');

  const deleteAll = () =>
    guard(async () => {
      setDialog('deleting');
      try {
        await call('delete_all_fingerprints');
        setDialog('closed');
      } catch (error) {
        console.error('Failed to delete fingerprints:', error);
        setDialog('open');
      }
    }, 'delete');

  return (
    <Stack gap={0} h="100vh" bg="#f8fafc">
      <ScreenHeader title={tx.title} gradient="linear-gradient(90deg, #3b82f6, #2563eb)" onBack={onBack} backLabel={es.settings.back} onLogout={onLogout} logoutLabel={es.settings.logout} />
      <Stack p="lg" gap="md" maw={800} w="100%" mx="auto" style={{ flex: 1, overflowY: 'auto' }}>
        <Card testId="card-setup" title={tx.setup.title} subtitle={tx.setup.subtitle} icon={IconSettings} color="#22c55e" enabled onPress={() => onNavigate('fingerprint-setup')} />
        <Card
          testId="card-enroll"
          title={tx.enroll.title}
          subtitle={online ? tx.enroll.online : tx.unavailable}
          icon={IconFingerprint}
          color="#3b82f6"
          enabled={online}
          onPress={() => onNavigate('fingerprint-enroll')}
        />
        <Card
          testId="card-process"
          title={online ? tx.restart.title : tx.start.title}
          subtitle={online ? tx.restart.subtitle : tx.start.subtitle}
          icon={online ? IconRotateClockwise : IconPlayerPlay}
          color={online ? '#eab308' : '#22c55e'}
          enabled
          onPress={() => void controlProcess()}
        >
          <Text fz="sm">
            {tx.status}{' '}
            <Text span fw={700} c={online ? 'green.7' : 'red.7'}>
              {online ? tx.online : tx.stopped}
            </Text>
          </Text>
          <LoadingOverlay visible={reading || busy} />
        </Card>
        <Card
          testId="card-delete"
          title={tx.remove.title}
          subtitle={online ? tx.remove.online : tx.unavailable}
          icon={IconTrash}
          color="#ef4444"
          enabled={online}
          onPress={() => setDialog('open')}
        />
      </Stack>
      <Box py="sm">
        <FooterClock color="#64748b" />
      </Box>
      <Modal
        opened={dialog !== 'closed'}
        onClose={() => dialog === 'open' && setDialog('closed')}
        centered
        closeButtonProps={{ size: 44 }}
        title={
          <Group gap="xs">
            <IconAlertTriangle color="#ef4444" />
            <Text fw={700}>{tx.confirmTitle}</Text>
          </Group>
        }
      >
        <Text>
          {tx.confirmBefore}
          <b>{tx.confirmAll}</b>
          {tx.confirmAfter}
        </Text>
        <Text c="dimmed" fz="sm" mt="sm">
          {tx.confirmWarning}
        </Text>
        <Group justify="flex-end" mt="lg">
          <Button size="lg" h={48} variant="default" disabled={dialog === 'deleting'} onClick={() => setDialog('closed')}>
            {tx.cancel}
          </Button>
          <Button size="lg" h={48} color="red" leftSection={<IconTrash />} loading={dialog === 'deleting'} onClick={() => void deleteAll()}>
            {dialog === 'deleting' ? tx.deleting : tx.deleteAll}
          </Button>
        </Group>
      </Modal>
    </Stack>
  );
}
