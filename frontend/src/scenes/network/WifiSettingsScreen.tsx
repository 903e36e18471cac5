import { Alert, Badge, Box, Button, Group, Modal, Paper, Stack, Text, UnstyledButton } from '@mantine/core';
import { IconLock, IconWifi, IconWifi0, IconWifi1, IconWifi2 } from '@tabler/icons-react';
import { useState } from 'react';
import { FooterClock } from '../../components/FooterClock';
import { KeyboardPasswordInput } from '../../components/keyboard/KeyboardInput';
import { ScreenHeader } from '../../components/ScreenHeader';
import { usePressGuard } from '../../hooks/usePressGuard';
import type { WifiNetwork } from '../../ipc/records';
import { es } from '../../text/es';
import { clampPercent, signalArcs, textOr } from './format';
import { SLATE } from './InterfaceStatusView';
import { useWifiNetworks } from './useWifiNetworks';

const tx = es.wifi;
const fail = es.networkErrors;
const ARCS = [IconWifi0, IconWifi1, IconWifi2] as const;

/** The full symbol for 75 % and up; below, fewer arcs drawn over a gray full symbol. */
export function SignalSymbol({ percent, size = 28 }: { percent: unknown; size?: number }) {
  const arcs = signalArcs(percent);
  if (arcs === 3) return <IconWifi size={size} color="#16a34a" data-signal="3" />;
  const Partial = ARCS[arcs];
  return (
    <Box pos="relative" w={size} h={size} data-signal={arcs}>
      <IconWifi size={size} color="#cbd5e1" style={{ position: 'absolute', inset: 0 }} />
      <Partial size={size} color="#ca8a04" style={{ position: 'absolute', inset: 0 }} />
    </Box>
  );
}

export function WifiSettingsScreen({ onBack }: { onBack: () => void }) {
  const wifi = useWifiNetworks();
  const { networks, currentConnection, isScanning, isConnecting, isDisconnecting, error } = wifi;
  const guard = usePressGuard();
  const [target, setTarget] = useState<WifiNetwork | null>(null);
  const [password, setPassword] = useState('');
  const [dialogError, setDialogError] = useState<string | null>(null);

  const open = (network: WifiNetwork) => {
    setPassword('');
    setDialogError(null);
    setTarget(network);
  };

  // Every way out of the dialog drops the typed password.
  const close = () => {
    wifi.hideKeyboard();
    setPassword('');
    setDialogError(null);
    setTarget(null);
  };

  const join = () =>
    guard(async () => {
      if (!target) return;
      if (password.trim() === '') {
        setDialogError(fail.password);
        return;
      }
      setDialogError(null);
      const joined = await wifi.connectToNetwork(String(target.ssid), password, String(target.bssid));
      if (joined) close();
      else setDialogError(fail.connect);
    });

  return (
    <Stack gap={0} h="100vh" bg="#f1f5f9">
      <ScreenHeader title={tx.title} gradient={SLATE} onBack={onBack} backLabel={tx.back} />
      <Box p="lg" style={{ flex: 1, overflowY: 'auto' }}>
        <Stack gap="md" maw={900} mx="auto">
          {error && (
            <Alert color="red" title={tx.errorTitle} data-testid="wifi-error">
              {error}
            </Alert>
          )}
          {currentConnection && (
            <Paper p="lg" radius="lg" shadow="sm" data-testid="wifi-link">
              <Group justify="space-between" wrap="nowrap">
                <Group gap="md" wrap="nowrap">
                  <IconWifi size={32} color="#16a34a" />
                  <div>
                    <Text fw={700}>{`${tx.connectedTo}${textOr(currentConnection.ssid, '')}`}</Text>
                    <Text c="dimmed">{`${tx.signal}${clampPercent(currentConnection.signal_strength)}${tx.ip} ${textOr(currentConnection.ip_address, tx.missing)}`}</Text>
                  </div>
                </Group>
                <Button color="red" variant="outline" h={48} loading={isDisconnecting} onClick={() => void wifi.disconnectFromNetwork(String(currentConnection.sta_id))}>
                  {tx.disconnect}
                </Button>
              </Group>
            </Paper>
          )}
          <Paper p="lg" radius="lg" shadow="sm">
            <Group justify="space-between" wrap="nowrap" mb="md">
              <div>
                <Text fw={700} fz="lg">
                  {tx.networks}
                </Text>
                <Text c="dimmed">{tx.found(networks.length)}</Text>
              </div>
              <Button h={48} loading={isScanning} onClick={() => void wifi.scanNetworks()}>
                {isScanning ? tx.scanning : tx.scan}
              </Button>
            </Group>
            <Stack gap="sm">
              {networks.map((network, index) => (
                <UnstyledButton
                  key={`${String(network.bssid)}-${index}`}
                  data-testid="wifi-network"
                  onClick={() => open(network)}
                  style={{ minHeight: 64, padding: '8px 16px', borderRadius: 12, border: '1px solid #e2e8f0', background: 'white' }}
                >
                  <Group justify="space-between" wrap="nowrap">
                    <Group gap="md" wrap="nowrap">
                      <SignalSymbol percent={network.signal_strength} />
                      <div>
                        <Group gap="xs">
                          <Text fw={700} data-testid="wifi-ssid">
                            {textOr(network.ssid, '')}
                          </Text>
                          <Badge variant="light">{textOr(network.security, '')}</Badge>
                        </Group>
                        <Text fz="sm" c="dimmed">{`${tx.channel}${String(network.channel ?? '')}`}</Text>
                      </div>
                    </Group>
                    <Group gap="xs" wrap="nowrap">
                      <Text fw={600}>{`${clampPercent(network.signal_strength)}%`}</Text>
                      {network.security !== tx.open && <IconLock size={18} data-testid="wifi-lock" />}
                    </Group>
                  </Group>
                </UnstyledButton>
              ))}
              {networks.length === 0 && !isScanning && (
                <Text c="dimmed" ta="center">
                  {tx.none}
                </Text>
              )}
            </Stack>
          </Paper>
        </Stack>
      </Box>
      <Box py="sm">
        <FooterClock color="#64748b" />
      </Box>
      <Modal opened={target !== null} onClose={close} title={tx.joinTitle} centered size="lg" closeButtonProps={{ size: 44, 'aria-label': tx.close }}>
        {target && (
          <Stack gap="md">
            <div>
              <Text fw={700}>{textOr(target.ssid, '')}</Text>
              <Text c="dimmed">{`${tx.joinSignal(clampPercent(target.signal_strength))} ${textOr(target.security, '')}`}</Text>
            </div>
            {/* Close together, so that the field and "Conectar" both fit above the on-screen keyboard. */}
            <Stack gap={8}>
              <KeyboardPasswordInput
                data-autofocus
                label={tx.password}
                placeholder={tx.passwordPlaceholder}
                size="xl"
                value={password}
                onChange={(event) => setPassword(event.currentTarget.value)}
                onKeyDown={(event) => {
                  if (event.key === 'Enter') void join();
                }}
              />
              {dialogError && (
                <Alert color="red" title={tx.errorTitle} data-testid="dialog-error">
                  {dialogError}
                </Alert>
              )}
              <Group justify="flex-end">
                <Button variant="default" h={48} onClick={close}>
                  {tx.cancel}
                </Button>
                <Button h={48} disabled={password.trim() === ''} loading={isConnecting} onClick={() => void join()}>
                  {tx.connect}
                </Button>
              </Group>
            </Stack>
          </Stack>
        )}
      </Modal>
    </Stack>
  );
}
