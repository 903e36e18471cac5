import { Box, SimpleGrid, Stack, Text, UnstyledButton } from '@mantine/core';
import { IconBarcode, IconCamera, IconChartBar, IconFingerprint, IconKeyboard, IconLock, IconRouter, IconVideo, type Icon } from '@tabler/icons-react';
import { FooterClock } from '../../components/FooterClock';
import { ScreenHeader } from '../../components/ScreenHeader';
import { es } from '../../text/es';

interface HubTile {
  id: string;
  text: { title: string; subtitle: string };
  from: string;
  to: string;
  target: string;
  icon: Icon;
}

const t = es.settings.tiles;
export const HUB_TILES: HubTile[] = [
  { id: 'dashboard', text: t.dashboard, from: '#f59e0b', to: '#d97706', target: 'dashboard', icon: IconChartBar },
  { id: 'fingerprint', text: t.fingerprint, from: '#3b82f6', to: '#2563eb', target: 'fingerprint-settings', icon: IconFingerprint },
  { id: 'router', text: t.router, from: '#22c55e', to: '#16a34a', target: 'router-management', icon: IconRouter },
  { id: 'restricted-door', text: t.restrictedDoor, from: '#ef4444', to: '#dc2626', target: 'restricted-door-settings', icon: IconLock },
  { id: 'camera', text: t.camera, from: '#f97316', to: '#ea580c', target: 'camera-settings', icon: IconCamera },
  { id: 'mpc-player', text: t.player, from: '#a855f7', to: '#7c3aed', target: 'mpc-player', icon: IconVideo },
  { id: 'scanner-test', text: t.scanner, from: '#06b6d4', to: '#0891b2', target: 'scanner-test', icon: IconBarcode },
  { id: 'keyboard', text: t.keyboard, from: '#14b8a6', to: '#0d9488', target: 'keyboard-settings', icon: IconKeyboard },
];

export interface SettingsHubScreenProps {
  onBack: () => void;
  onNavigate: (target: string) => void;
  onLogout: () => void;
}

export function SettingsHubScreen({ onBack, onNavigate, onLogout }: SettingsHubScreenProps) {
  return (
    <Stack gap={0} h="100vh" bg="#f1f5f9">
      <ScreenHeader
        title={es.settings.title}
        gradient="linear-gradient(90deg, #475569, #334155)"
        onBack={onBack}
        backLabel={es.settings.back}
        onLogout={onLogout}
        logoutLabel={es.settings.logout}
      />
      <Box p="lg" style={{ flex: 1, overflowY: 'auto' }}>
        <SimpleGrid cols={2} spacing={14} verticalSpacing={14} maw={800} mx="auto">
          {HUB_TILES.map(({ id, text, from, to, target, icon: TileIcon }) => (
            <UnstyledButton
              key={id}
              data-testid={`settings-tile-${id}`}
              onClick={() => onNavigate(target)}
              style={{ minHeight: 140, background: 'white', borderRadius: 16, padding: 16, boxShadow: 'var(--mantine-shadow-sm)', display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center', gap: 8 }}
            >
              <Box style={{ width: 56, height: 56, borderRadius: 14, background: `linear-gradient(135deg, ${from}, ${to})`, display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
                <TileIcon size={30} color="white" />
              </Box>
              <Text fw={700} fz="lg" c="#0f172a" ta="center">
                {text.title}
              </Text>
              <Text fz="sm" c="dimmed" ta="center">
                {text.subtitle}
              </Text>
            </UnstyledButton>
          ))}
        </SimpleGrid>
      </Box>
      <Box py="sm">
        <FooterClock color="#64748b" />
      </Box>
    </Stack>
  );
}
