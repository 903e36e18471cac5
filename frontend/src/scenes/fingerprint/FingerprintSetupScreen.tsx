import { Alert, Box, Button, Group, Loader, Stack, Text } from '@mantine/core';
import { IconCircleCheck, IconCircleX, IconRefresh, IconUsb } from '@tabler/icons-react';
import { useCallback, useEffect, useState } from 'react';
import { FooterClock } from '../../components/FooterClock';
import { ScreenHeader } from '../../components/ScreenHeader';
import { usePressGuard } from '../../hooks/usePressGuard';
import { errorText } from '../../ipc/commands';
import { useCommand } from '../../ipc/useCommand';
import { es } from '../../text/es';

const tx = es.fingerprintSetup;

type DeviceStatus = 'available' | 'configuring' | 'configured' | 'error';
interface Device {
  name: string;
  status: DeviceStatus;
  message: string | null;
}

function StatusIcon({ status }: { status: DeviceStatus }) {
  if (status === 'configuring') return <Loader size={24} />;
  if (status === 'configured') return <IconCircleCheck color="#22c55e" size={28} />;
  if (status === 'error') return <IconCircleX color="#ef4444" size={28} />;
  return <IconUsb color="#3b82f6" size={28} />;
}

export function FingerprintSetupScreen({ onBack, onLogout }: { onBack: () => void; onLogout: () => void }) {
  const call = useCommand();
  const guard = usePressGuard();
  const [devices, setDevices] = useState<Device[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);

  const load = useCallback(async () => {
    setError(null);
    setLoading(true);
    try {
      const names = await call('list_usb_devices');
      const list = Array.isArray(names) ? names.filter((name): name is string => typeof name === 'string') : [];
      setDevices(list.map((name) => ({ name, status: 'available', message: null })));
    } catch (failure) {
      console.error('Failed to list USB devices:', failure);
      setDevices([]);
      setError(errorText(failure));
    }
    setLoading(false);
  }, [call]);

  useEffect(() => {
    void load();
  }, [load]);

  const update = (name: string, status: DeviceStatus, message: string | null) =>
    setDevices((list) => list.map((device) => (device.name === name ? { name, status, message } : device)));

  const grant = (name: string) =>
    guard(async () => {
      update(name, 'configuring', null);
      try {
        const answer = await call('set_fingerprint_permissions', { deviceName: name });
        update(name, 'configured', typeof answer === 'string' ? answer : null);
      } catch (failure) {
        update(name, 'error', errorText(failure));
      }
    }, name);

  const big = { size: 'lg', h: 48 } as const;
  return (
    <Stack gap={0} h="100vh" bg="#f8fafc">
      <ScreenHeader title={tx.title} gradient="linear-gradient(90deg, #475569, #334155)" onBack={onBack} backLabel={es.settings.back} onLogout={onLogout} logoutLabel={es.settings.logout} />
      <Stack p="lg" gap="md" maw={800} w="100%" mx="auto" style={{ flex: 1, overflowY: 'auto' }}>
        <div>
          <Text fw={700} fz="xl">
            {tx.heading}
          </Text>
          <Text c="dimmed">{tx.subheading}</Text>
        </div>
        {loading ? (
          <Group justify="center" gap="sm" p="xl">
            <Loader />
            <Text>{tx.searching}</Text>
          </Group>
        ) : error !== null ? (
          <Alert color="red" title={tx.errorTitle} data-testid="setup-error">
            {error}
          </Alert>
        ) : devices.length === 0 ? (
          <Alert color="yellow" title={tx.noneTitle}>
            {tx.noneText}
          </Alert>
        ) : (
          devices.map((device) => (
            <Group key={device.name} justify="space-between" wrap="nowrap" p="md" bg="white" style={{ borderRadius: 12, boxShadow: 'var(--mantine-shadow-xs)' }} data-testid="usb-device">
              <Group gap="sm" wrap="nowrap" style={{ minWidth: 0 }}>
                <StatusIcon status={device.status} />
                <div style={{ minWidth: 0 }}>
                  <Text fw={600} style={{ wordBreak: 'break-all' }}>
                    {device.name}
                  </Text>
                  {device.message && (
                    <Text fz="sm" c={device.status === 'error' ? 'red.7' : 'dimmed'}>
                      {device.message}
                    </Text>
                  )}
                </div>
              </Group>
              {device.status === 'available' && (
                <Button {...big} onClick={() => void grant(device.name)}>
                  {tx.grant}
                </Button>
              )}
              {device.status === 'configuring' && (
                <Button {...big} disabled>
                  {tx.configuring}
                </Button>
              )}
              {device.status === 'configured' && (
                <Text c="green.7" fw={700}>
                  {tx.configured}
                </Text>
              )}
              {device.status === 'error' && (
                <Button {...big} color="red" onClick={() => void grant(device.name)}>
                  {tx.retry}
                </Button>
              )}
            </Group>
          ))
        )}
        <Button size="lg" h={56} variant="light" leftSection={<IconRefresh />} onClick={() => void load()} disabled={loading}>
          {tx.refresh}
        </Button>
      </Stack>
      <Box py="sm">
        <FooterClock color="#64748b" />
      </Box>
    </Stack>
  );
}
