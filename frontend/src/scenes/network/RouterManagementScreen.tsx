import { Box, Stack, Text, UnstyledButton } from '@mantine/core';
import { IconNetwork, IconWifi, IconWorld, type Icon } from '@tabler/icons-react';
import { FooterClock } from '../../components/FooterClock';
import { ScreenHeader } from '../../components/ScreenHeader';
import { es } from '../../text/es';

const tx = es.router;

const CARDS: Array<{ id: string; text: { title: string; subtitle: string }; target: string; icon: Icon; color: string; tint: string }> = [
  { id: 'lan', text: tx.cards.lan, target: 'lan-settings', icon: IconNetwork, color: '#2563eb', tint: '#dbeafe' },
  { id: 'wan', text: tx.cards.wan, target: 'wan-settings', icon: IconWorld, color: '#ea580c', tint: '#ffedd5' },
  { id: 'wifi', text: tx.cards.wifi, target: 'wifi-settings', icon: IconWifi, color: '#16a34a', tint: '#dcfce7' },
];

export interface RouterManagementScreenProps {
  onBack: () => void;
  onNavigate: (target: string) => void;
  onLogout: () => void;
}

export function RouterManagementScreen({ onBack, onNavigate, onLogout }: RouterManagementScreenProps) {
  return (
    <Stack gap={0} h="100vh" bg="#f1f5f9">
      <ScreenHeader
        title={tx.title}
        gradient="linear-gradient(90deg, #22c55e, #16a34a)"
        onBack={onBack}
        backLabel={tx.back}
        onLogout={onLogout}
        logoutLabel={tx.logout}
      />
      <Box p="lg" style={{ flex: 1, overflowY: 'auto' }}>
        <Stack gap="md" align="center">
          {CARDS.map(({ id, text, target, icon: CardIcon, color, tint }) => (
            <UnstyledButton
              key={id}
              data-testid={`router-card-${id}`}
              onClick={() => onNavigate(target)}
              style={{ width: '100%', maxWidth: 400, background: 'white', borderRadius: 16, padding: 20, boxShadow: 'var(--mantine-shadow-sm)', display: 'flex', alignItems: 'center', gap: 16 }}
            >
              <Box style={{ width: 56, height: 56, borderRadius: 12, background: tint, display: 'flex', alignItems: 'center', justifyContent: 'center', flexShrink: 0 }}>
                <CardIcon size={30} color={color} />
              </Box>
              <div>
                <Text fw={700} fz="lg" c="#0f172a">
                  {text.title}
                </Text>
                <Text fz="sm" c="dimmed">
                  {text.subtitle}
                </Text>
              </div>
            </UnstyledButton>
          ))}
        </Stack>
      </Box>
      <Box py="sm">
        <FooterClock color="#64748b" />
      </Box>
    </Stack>
  );
}
